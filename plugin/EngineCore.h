#pragma once

#include "LevelTrigger.h"
#include "SoundConstants.h"
#include "TptLowpass.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** What the engine keeps from sample to sample and from block to block, and
    what it works in: the same for every form of its steps (the SSE2, AVX2
    and portable forms compile EngineSteps.h each in a translation unit of
    their own). Nothing here is compiled with an instruction set beyond the
    baseline: whatever a form calls out of line is defined in Engine.cpp.
*/
namespace tovo::engine
{
    constexpr int chunkSize = 128;
    constexpr int cutoffInterval = sound::cutoffInterval;
    constexpr int runsPerChunk = chunkSize / cutoffInterval;

    /** The widest vector of any form, in floats: every buffer below is
        aligned for it and padded to a whole number of it. */
    constexpr int maxLanes = 8;

    static_assert (chunkSize % cutoffInterval == 0 && chunkSize % maxLanes == 0,
                   "chunks start on a cutoff update and a whole vector");

    enum GainIndex { dryIndex, octaveIndex, subIndex, squareIndex, outputIndex, numGains };

    /** What the effect carries from one sample to the next. */
    struct State
    {
        LevelTrigger trigger;           // the level follower and the trigger's arming
        float sweepPhase = 1.0f;        // 0 at a trigger, 1 where the sweep rests at stop
        float attackRamp = 1.0f;        // the output's fade-in, 1 when faded in
        float trackLowpass = 0.0f;      // the zero-crossing tracker
        float flipFlop = 1.0f;          // the sub voice's sign
        float subVoice = 0.0f;          // the sub voice, smoothed
        float rectPrevious[2] {};       // each channel's last input magnitude
        float octaveVoice[2] {};        // each channel's DC blocker
        TptLowpass filter;              // the resonant low-pass, both channels

        /** Everything as at the start; the filter keeps its coefficients. */
        void reset() noexcept
        {
            trigger = {};
            sweepPhase = 1.0f;
            attackRamp = 1.0f;
            trackLowpass = 0.0f;
            flipFlop = 1.0f;
            subVoice = 0.0f;

            for (int c = 0; c < 2; ++c)
                rectPrevious[c] = octaveVoice[c] = 0.0f;

            filter.reset();
        }

        /** Whether every recurrence is finite, judged with each processed
            channel's last filter output: a poisoned filter shows there. */
        bool isFinite (const float (&lastFiltered)[2], int numChannels) const noexcept
        {
            // Every recurrence holds on to a NaN or an infinity once it has
            // one. x - x is 0 for every finite x and NaN for the rest, and
            // one NaN makes the sum NaN.
            auto sum = (trigger.envelope - trigger.envelope) + (trackLowpass - trackLowpass) + (subVoice - subVoice)
                     + (sweepPhase - sweepPhase) + (attackRamp - attackRamp);

            for (int c = 0; c < numChannels; ++c)
                sum += (lastFiltered[c] - lastFiltered[c]) + (octaveVoice[c] - octaveVoice[c])
                     + (rectPrevious[c] - rectPrevious[c]);

            return juce::exactlyEqual (sum, 0.0f);
        }
    };

    /** Pure functions of the sample rate. */
    struct Coefficients
    {
        FollowerCoefficients follower { 44100.0f };
        float tracking = 0.0f;      // the zero-crossing tracker's one-pole coefficient
        float subSmoothing = 0.0f;  // the sub voice's
        float dcPole = 0.0f;        // the octave voice's DC blocker's pole
        float cutoffCeiling = 0.0f;
    };

    /** What stays the same for every chunk of a block. */
    struct BlockSettings
    {
        const float* sources[2];   // input channels 0 and 1 (with one channel, 0 twice)
        float* destinations[2];    // output channels, as many as are processed
        float trigger, rearmLevel;
        float attackIncrement, sweepIncrement;
        float start, sweepRatio;
    };

    /** One chunk's worth of every intermediate signal. */
    struct ChunkScratch
    {
        // Each channel's input from index maxLanes on; just before it, the
        // magnitude of the sample before the chunk, for the octave voice.
        alignas (32) float input[2][maxLanes + chunkSize];

        alignas (32) float mono[chunkSize];
        alignas (32) float level[chunkSize];
        alignas (32) float envelope[chunkSize];
        alignas (32) float flipFlop[chunkSize];
        alignas (32) float ramp[chunkSize];
        alignas (32) float gate[chunkSize];
        alignas (32) float subTarget[chunkSize];
        alignas (32) float sub[chunkSize];
        alignas (32) float square[chunkSize];

        // One channel, or two interleaved: the rectifier's steps, the octave
        // voice, the filter's input and its output.
        alignas (32) float rectifiedStep[2 * chunkSize];
        alignas (32) float octave[2 * chunkSize];
        alignas (32) float mixed[2 * chunkSize];
        alignas (32) float filtered[2 * chunkSize];

        // Per run of cutoffInterval samples: the sweep position at its first
        // sample, and the filter's coefficients for it.
        float sweep[runsPerChunk];
        TptLowpass::Coefficients coefficients[runsPerChunk];
    };

    /** Which derived voices the mix takes in: a voice whose gain is exactly 0
        and not moving adds nothing (its own state still runs). */
    struct VoicesHeard
    {
        bool octave, sub, square;
    };

    /** Where each gain's values for the chunk are, and which voices they let
        be heard. */
    struct Gains
    {
        const float* dry;
        const float* octave;
        const float* sub;
        const float* square;
        const float* output;
        VoicesHeard heard;
    };

    /** The five gains, each gliding to its target over the glide time, and
        their value at every sample of a chunk. While a gain glides it is
        stepped sample by sample; while it rests it is a run of its value, kept
        from block to block and refilled only when the value changes. While all
        of them rest as they did, the last answer holds. */
    class GainRuns
    {
    public:
        GainRuns() noexcept;

        /** Gives every gain its glide time at the sample rate and puts it at
            its target, where the runs already are. */
        void reset (double sampleRate) noexcept;

        /** Gain k glides to value. Skipped when that is its target already:
            the framework's own test (approximately equal) is the larger part
            of a block's fixed cost, and an unchanged parameter the common
            case. A new target may start a glide, so the last answer no
            longer holds. */
        void glideTo (GainIndex k, float value) noexcept
        {
            if (juce::exactlyEqual (value, gains[k].getTargetValue()))
                return;

            gains[k].setTargetValue (value);
            answerHolds = false;
        }

        /** The gains for the next chunkLength samples; gliding runs are
            zero past them, up to a whole vector of any form. */
        [[gnu::always_inline]] const Gains& next (int chunkLength) noexcept
        {
            // No gain glided in the last chunk and no target has changed
            // since: every gain rests where it rested, and so do its runs and
            // the voices heard.
            return answerHolds ? answer : step (chunkLength);
        }

        const juce::SmoothedValue<float>& operator[] (GainIndex k) const noexcept { return gains[k]; }

    private:
        const Gains& step (int chunkLength) noexcept;

        alignas (32) float gliding[numGains][chunkSize];
        alignas (32) float resting[numGains][chunkSize];
        float filledWith[numGains];
        juce::SmoothedValue<float> gains[numGains];
        const float* values[numGains] {}; // each gain's run for the chunk
        Gains answer {};
        bool answerHolds = false;
    };

    /** The power the sweep last raised its ratio to, kept while its inputs
        are unchanged (the filter keeps its coefficients likewise): it holds no
        state a listener could hear. */
    struct SweepPower
    {
        float ratio = std::numeric_limits<float>::quiet_NaN();
        float phase = std::numeric_limits<float>::quiet_NaN();
        float power = 0.0f;
    };

    /** Everything the engine works on, allocated with it: never on the audio
        thread, and not on its stack either (an address on processBlock's
        stack handed to the steps would cost every call a stack guard). */
    struct Core
    {
        State state;
        Coefficients k;
        GainRuns gains;
        SweepPower sweepPower;

        ChunkScratch scratch;
        BlockSettings block {};
        float lastFiltered[2] {}; // each channel's last filter output in the block
    };

    /** A block's chunks, one after another, for one or two channels; returns
        the largest magnitude written. Each form of the steps defines one for
        each channel count. */
    using ChunkLoop = float (*) (Core&, int numSamples) noexcept;
}
