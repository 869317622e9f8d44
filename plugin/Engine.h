#pragma once

#include "EngineForms.h"
#include "FlushDenormals.h"
#include "ParameterTable.h"
#include "SweepRules.h"

#include <algorithm>
#include <memory>

namespace tovo
{
    /** One block's parameter values, each in its own units (milliseconds,
        hertz, decibels or a plain number), by parameter. */
    class EngineSettings
    {
    public:
        /** Every parameter at its default. */
        EngineSettings() noexcept
        {
            for (int i = 0; i < numParameters; ++i)
                values[i] = parameterTable[i].defaultValue;
        }

        float& operator[] (Parameter p) noexcept       { return values[(int) p]; }
        float operator[] (Parameter p) const noexcept  { return values[(int) p]; }

    private:
        float values[numParameters];
    };

    //==============================================================================
    /** tovo's signal engine: everything the effect carries from sample to
        sample and from block to block, and the steps a block goes through.

        It follows the level of the first two channels' mono sum, fires a
        trigger where the level rises to the threshold, sweeps a resonant
        low-pass from start to stop after each trigger and fades the output
        back in; before the filter it mixes the input with an octave-up, a
        sub-octave and a square voice derived from it. Blocks are worked in
        chunks of engine::chunkSize samples by the form of the steps the
        instance chose when it was made.

        Only the constructor allocates; process takes no lock either and is
        safe on an audio thread.
    */
    class Engine
    {
    public:
        /** With the form chosenForm() gives: the best this machine runs,
            unless $TOVO_ENGINE_FORM names another it runs. */
        Engine();

        /** With the given form, which this machine must run. */
        explicit Engine (engine::Form form);

        ~Engine();

        /** For a sample rate and the channels to process (one or two; more
            are left to the caller): every state afresh, and each gain at its
            target. */
        void prepare (double sampleRate, int numChannels);

        /** What the effect carries from sample to sample as it was after
            prepare; the gains and the meter stay. */
        void reset() noexcept;

        /** How many of numChannels channels a block gets processed: the first
            one or two, as many as were prepared. */
        int channelsProcessed (int numChannels) const noexcept;

        /** Processes numSamples samples of the first channelsProcessed
            (numChannels) channels in place and returns the meter's level
            after the block: the decaying peak of the output, linear. Input
            that leaves a recurrence non-finite starts the effect afresh
            (reset()), and the meter at 0, so that the next finite block
            sounds again. */
        float process (const EngineSettings& settings, float* const* channels, int numChannels, int numSamples) noexcept;

        engine::Form getForm() const noexcept                     { return form; }
        const engine::State& getState() const noexcept            { return core->state; }
        const juce::SmoothedValue<float>& getGain (engine::GainIndex k) const noexcept { return core->gains[k]; }

    private:
        float outputGainFor (float decibels) noexcept;

        engine::Form form;
        engine::ChunkLoop chunkLoops[2]; // for one and for two channels
        std::unique_ptr<engine::Core> core;

        int channels = 0; // prepared; 0 until prepare
        double sampleRate = 44100.0;
        float meter = 0.0f;

        float cachedOutDecibels = std::numeric_limits<float>::quiet_NaN(), cachedOutGain = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
    };

    //==============================================================================
    // Inline: the processor's processBlock is this and little else, and a
    // call more would cost every audio callback.

inline int Engine::channelsProcessed (int numChannels) const noexcept
{
    // Never touch filter state that was not prepared, whatever the buffer carries.
    return std::min (std::min (numChannels, 2), channels);
}

inline float Engine::outputGainFor (float decibels) noexcept
{
    if (! juce::exactlyEqual (decibels, cachedOutDecibels))
    {
        cachedOutDecibels = decibels;
        cachedOutGain = juce::Decibels::decibelsToGain (decibels);
    }

    return cachedOutGain;
}

inline float Engine::process (const EngineSettings& settings, float* const* buffer, int numChannels, int numSamples) noexcept
{
    using namespace engine;

    const ScopedFlushDenormals noDenormals;
    const auto numProcessed = channelsProcessed (numChannels);

    if (numProcessed <= 0 || numSamples <= 0)
        return meter;

    auto& c = *core;
    c.gains.glideTo (dryIndex, settings[Parameter::dry]);
    c.gains.glideTo (octaveIndex, settings[Parameter::oct]);
    c.gains.glideTo (subIndex, settings[Parameter::sub]);
    c.gains.glideTo (squareIndex, settings[Parameter::sqr]);
    c.gains.glideTo (outputIndex, outputGainFor (settings[Parameter::out]));

    c.state.filter.setResonance (settings[Parameter::res]);

    const auto fs = (float) sampleRate;
    const auto trigger = settings[Parameter::trigger], start = settings[Parameter::start];

    c.block = {
        { buffer[0], numChannels >= 2 ? buffer[1] : buffer[0] },
        { buffer[0], numProcessed == 2 ? buffer[1] : nullptr },
        trigger, LevelTrigger::rearmLevelFor (trigger),
        rampIncrement (fs, settings[Parameter::attack]), rampIncrement (fs, settings[Parameter::rate]),
        start, settings[Parameter::stop] / start,
    };

    c.lastFiltered[0] = c.lastFiltered[1] = 0.0f;

    const auto peak = chunkLoops[numProcessed - 1] (c, numSamples);
    meter = std::max (meter * sound::meterDecayPerBlock, peak);

    if (! c.state.isFinite (c.lastFiltered, numProcessed))
    {
        reset();
        meter = 0.0f;
    }

    return meter;
}
}
