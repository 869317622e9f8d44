/*
 * Runs the effect one sample at a time as a reference for the engine. prepareToPlay must come
 * first: it sets the sample rate, envelope coefficients, the filter's channel count and the gain
 * ramps. processBlock then reads one settings snapshot per block and rewrites the buffer in place.
 * Each sample drives an envelope follower with a re-arming trigger that restarts a cutoff sweep
 * and an output ramp; an octave voice, a half-rate sub voice and a squared copy are mixed with the
 * dry input, lowpass-filtered and soft-clipped with tanh. The recurrence state is public for
 * comparison and is wiped whenever any of it turns non-finite.
 */
#pragma once

#include "Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

/** The engine as first written: one sample at a time, straight down the list
    of steps, with the framework's filter, smoothed values and the C library's
    tanh. Kept here as the oracle the optimised engine is held to; it takes
    the same settings block by block.
*/
class ReferenceEngine
{
public:
    void prepareToPlay (double newSampleRate, int numOutputChannels)
    {
        sampleRate = newSampleRate;

        // At least one filter channel is prepared even when zero output channels are given.
        filterChannels = std::max (1, numOutputChannels);
        filter.prepare ({ sampleRate, 4096, (juce::uint32) filterChannels });
        filter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        filter.reset();

        const auto fs = (float) sampleRate;
        // At 48000 Hz the attack coefficient is 1 - exp(-1/48), about 0.0206 per sample. The
        // release spans fs * 0.08 = 3840 samples, giving about 0.00026 per sample.
        envAttackCoeff = 1.0f - std::exp (-1.0f / (0.001f * fs));
        envReleaseCoeff = 1.0f - std::exp (-1.0f / (fs * 0.08f));

        resetEngineState();

        // Each gain glides to a new target over 0.02 s; reset also moves the gain straight to its
        // current target.
        for (auto* gain : { &dryGain, &octaveGain, &subGain, &squareGain, &outputGain })
            gain->reset (sampleRate, 0.02);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, const tovo::EngineSettings& settings)
    {
        using tovo::Parameter;

        // Denormals are flushed for the rest of this block, keeping the decaying recurrences from
        // slowing down.
        juce::ScopedNoDenormals noDenormals;

        const auto numChannels = buffer.getNumChannels();
        const auto numSamples = buffer.getNumSamples();

        // An empty buffer returns before any state or the meter is touched.
        if (numChannels == 0 || numSamples == 0)
            return;

        // At most two channels go through the voices and filter, and never more than the filter
        // was prepared for.
        const auto numProcessed = std::min ({ numChannels, 2, filterChannels });

        const auto trigger = settings[Parameter::trigger];
        const auto attack  = settings[Parameter::attack];
        const auto dry     = settings[Parameter::dry];
        const auto oct     = settings[Parameter::oct];
        const auto sub     = settings[Parameter::sub];
        const auto sqr     = settings[Parameter::sqr];
        const auto res     = settings[Parameter::res];
        const auto start   = settings[Parameter::start];
        const auto stop    = settings[Parameter::stop];
        const auto rate    = settings[Parameter::rate];
        const auto out     = settings[Parameter::out];

        dryGain.setTargetValue (dry);
        octaveGain.setTargetValue (oct);
        subGain.setTargetValue (sub);
        squareGain.setTargetValue (sqr);
        outputGain.setTargetValue (juce::Decibels::decibelsToGain (out));

        filter.setResonance (res);

        const auto fs = (float) sampleRate;
        // The rate and attack settings are in milliseconds. With rate 100 at 48000 Hz the sweep
        // lasts 4800 samples, so each sample adds 1/4800. A zero setting gives an increment of 1,
        // so the sweep or ramp finishes on the next sample.
        const auto sweepIncrement = 1.0f / std::max (fs * (rate * 0.001f), 1.0f);
        const auto attackIncrement = 1.0f / std::max (fs * (attack * 0.001f), 1.0f);
        // The cutoff glides exponentially from start to stop, so only their ratio is needed per
        // sample.
        const auto sweepRatio = stop / start;
        // Both are one-pole smoothing coefficients of the form 1 - exp(-k / fs). They are
        // recomputed per block from the sample rate.
        const auto trackCoeff = 1.0f - std::exp (-3769.9114f / fs);
        const auto subCoeff = 1.0f - std::exp (-7539.8228f / fs);
        // A pole just below 1 for the DC-removing recurrence on the rectified input below.
        const auto dcPole = 1.0f + (-125.66371f / fs);
        const auto cutoffCeiling = fs * 0.45f;
        // Re-arming waits for the envelope to fall under 40% of the trigger level. With trigger
        // 0.5 it fires at 0.5 and re-arms only below 0.2, so one pluck cannot fire twice.
        const auto rearmLevel = 0.4f * trigger;

        // For a mono buffer the second pointer is null; the loop then uses channel 0 for both
        // inputs.
        float* channelData[2] { buffer.getWritePointer (0), numChannels >= 2 ? buffer.getWritePointer (1) : nullptr };
        float lastFiltered[2] {};

        for (int i = 0; i < numSamples; ++i)
        {
            float x[2];
            x[0] = channelData[0][i];
            // With mono input x[1] copies x[0], so the mid signal m equals the single channel.
            x[1] = channelData[1] != nullptr ? channelData[1][i] : x[0];
            const auto m = (x[0] + x[1]) * 0.5f;

            const auto level = std::abs (m);
            // The envelope rises with the fast attack coefficient and falls with the slow release
            // coefficient.
            const auto envCoeff = level > envelope ? envAttackCoeff : envReleaseCoeff;
            envelope = envelope + (level - envelope) * envCoeff;

            // A firing trigger restarts the cutoff sweep and the output ramp from zero and disarms
            // until the envelope falls below rearmLevel.
            if (triggerArmed && envelope >= trigger)
            {
                sweepPhase = 0.0f;
                attackRamp = 0.0f;
                triggerArmed = false;
            }
            else if (! triggerArmed && envelope < rearmLevel)
            {
                triggerArmed = true;
            }

            // Both ramps stop at 1, where the sweep holds the stop cutoff and the output is at
            // full gain.
            sweepPhase = std::min (sweepPhase + sweepIncrement, 1.0f);
            attackRamp = std::min (attackRamp + attackIncrement, 1.0f);

            // The gate is 0 at an envelope of 0.002 or less and 1 from 0.0045 up, since (0.0045 -
            // 0.002) * 400 = 1. It is linear in between.
            const auto gateSlope = (envelope - 0.002f) * 400.0f;
            const auto gate = gateSlope < 0.0f ? 0.0f : std::min (gateSlope, 1.0f);

            trackLowpass = trackLowpass + (m - trackLowpass) * trackCoeff;

            // The sign flips once per upward zero crossing of the smoothed mid signal. Two
            // crossings make one period, so the flip-flop is a square wave at half the tracked
            // frequency.
            if (trackPrevious <= 0.0f && trackLowpass > 0.0f)
                flipFlop = -flipFlop;

            trackPrevious = trackLowpass;

            // The sub voice follows the gated flip-flop, scaled by the envelope, through a
            // one-pole smoother that softens its edges.
            subVoice = subVoice + (flipFlop * envelope * 1.6f * gate - subVoice) * subCoeff;
            // tanh of 40 times the input is close to a square wave; it too is scaled by the
            // envelope and the gate.
            const auto square = std::tanh (40.0f * m) * envelope * 1.2f * gate;

            const auto dryNow = dryGain.getNextValue();
            const auto octaveNow = octaveGain.getNextValue();
            const auto subNow = subGain.getNextValue();
            const auto squareNow = squareGain.getNextValue();
            const auto outputNow = outputGain.getNextValue();

            // The cutoff is updated only on every eighth sample of the block. With start 1500,
            // stop 90 and phase 0.5 it is 1500 * sqrt(0.06), about 367 Hz, limited to 20 Hz ..
            // 0.45 * fs.
            if ((i % 8) == 0)
                filter.setCutoffFrequency (juce::jlimit (20.0f, cutoffCeiling, start * std::pow (sweepRatio, sweepPhase)));

            for (int c = 0; c < numProcessed; ++c)
            {
                const auto rectified = std::abs (x[c]);
                // A first-order high-pass on |x|: it keeps the rectified signal's ripple, at twice
                // the input frequency, and removes its DC offset.
                octaveVoice[c] = (rectified - rectPrevious[c]) + octaveVoice[c] * dcPole;
                rectPrevious[c] = rectified;

                const auto mix = ((dryNow * x[c] + octaveNow * (2.0f * octaveVoice[c] * gate)) + subNow * subVoice)
                                 + squareNow * square;

                // Each processed channel uses its own filter state, selected by c.
                const auto y = filter.processSample (c, mix);
                lastFiltered[c] = y;
                // The output is soft-clipped with tanh, then scaled by the attack ramp and the
                // smoothed output gain.
                channelData[c][i] = std::tanh (y) * (attackRamp * outputNow);
            }
        }

        // Channels past the processed ones receive a copy of channel 0's finished output.
        for (int k = numProcessed; k < numChannels; ++k)
            buffer.copyFrom (k, 0, buffer, 0, 0, numSamples);

        auto peak = 0.0f;

        for (int c = 0; c < numProcessed; ++c)
            peak = std::max (peak, buffer.getMagnitude (c, 0, numSamples));

        // The meter falls by 18% per block unless the new peak is higher; for example, 0.5 becomes
        // 0.41 when the block's peak is lower.
        auto newLevel = std::max (meterLevel * 0.82f, peak);

        // Only the last filtered sample of each channel is checked, along with the recurrence
        // state at the end of the block.
        if (! engineStateIsFinite (lastFiltered, numProcessed))
        {
            resetEngineState();
            filter.reset();
            newLevel = 0.0f;
        }

        meterLevel = newLevel;
    }

    float meterLevel = 0.0f;

    // The recurrences, for comparing state as well as sound.
    double sampleRate = 44100.0;
    float envelope = 0.0f;
    float envAttackCoeff = 0.0f, envReleaseCoeff = 0.0f;
    bool triggerArmed = true;
    float sweepPhase = 1.0f, attackRamp = 1.0f;
    float trackLowpass = 0.0f, trackPrevious = 0.0f, flipFlop = 1.0f, subVoice = 0.0f;
    float rectPrevious[2] {}, octaveVoice[2] {};

    juce::dsp::StateVariableTPTFilter<float> filter;
    int filterChannels = 0;

    juce::SmoothedValue<float> dryGain, octaveGain, subGain, squareGain, outputGain;

private:
    // Sweep phase and attack ramp are set to 1: no sweep runs and output is at full gain until the
    // next trigger. The flip-flop starts positive.
    void resetEngineState() noexcept
    {
        envelope = 0.0f;
        triggerArmed = true;
        sweepPhase = 1.0f;
        attackRamp = 1.0f;
        trackLowpass = 0.0f;
        trackPrevious = 0.0f;
        flipFlop = 1.0f;
        subVoice = 0.0f;

        for (int c = 0; c < 2; ++c)
        {
            rectPrevious[c] = 0.0f;
            octaveVoice[c] = 0.0f;
        }
    }

    // Returns false if any recurrence value, or any checked channel's last filter output, is NaN
    // or infinite.
    bool engineStateIsFinite (const float* lastFiltered, int numChannels) const noexcept
    {
        auto finite = std::isfinite (envelope) && std::isfinite (trackLowpass) && std::isfinite (subVoice)
                   && std::isfinite (sweepPhase) && std::isfinite (attackRamp);

        for (int c = 0; c < numChannels; ++c)
            finite = finite && std::isfinite (lastFiltered[c])
                            && std::isfinite (octaveVoice[c]) && std::isfinite (rectPrevious[c]);

        return finite;
    }
};
