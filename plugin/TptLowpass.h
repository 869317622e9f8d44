#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

//==============================================================================
/** The framework's topology-preserving state-variable filter
    (juce::dsp::StateVariableTPTFilter) in its low-pass form, for one or two
    channels, with its step in the open so that a processing loop can inline it
    and run both channels in one SIMD register.

    Operation for operation the same arithmetic as the framework's class: the
    coefficients are worked out in double precision exactly as it does, and
    step() is its processSample. Setting a cutoff or a resonance equal to the
    current one keeps the coefficients instead of recomputing the tangent.
*/
class TptLowpass
{
public:
    static constexpr int maxChannels = 2;

    struct Coefficients
    {
        float g = 0.0f, gPlusR2 = 0.0f, h = 0.0f;
    };

    TptLowpass() noexcept { update(); }

    /** Sets the sample rate and clears the state of every channel. */
    void prepare (double newSampleRate) noexcept
    {
        jassert (newSampleRate > 0.0);
        sampleRate = newSampleRate;
        reset();
        update();
    }

    void reset() noexcept
    {
        for (int c = 0; c < maxChannels; ++c)
            s1[c] = s2[c] = 0.0f;
    }

    void setCutoffFrequency (float newFrequencyHz) noexcept
    {
        jassert (juce::isPositiveAndBelow (newFrequencyHz, (float) (sampleRate * 0.5)));

        if (! juce::exactlyEqual (newFrequencyHz, cutoffFrequency))
        {
            cutoffFrequency = newFrequencyHz;
            update();
        }
    }

    void setResonance (float newResonance) noexcept
    {
        jassert (newResonance > 0.0f);

        if (! juce::exactlyEqual (newResonance, resonance))
        {
            resonance = newResonance;
            update();
        }
    }

    float getCutoffFrequency() const noexcept          { return cutoffFrequency; }
    float getResonance() const noexcept                { return resonance; }
    const Coefficients& getCoefficients() const noexcept { return coefficients; }

    /** One sample of one channel; returns the low-pass output. T is float, or a
        SIMD register holding one channel per lane. Always inlined: the
        engine's forms, each compiled for its own instruction set, must never
        share an out-of-line copy. */
    template <typename T>
    [[gnu::always_inline]] static T step (const T& input, T& state1, T& state2, const T& g, const T& gPlusR2, const T& h) noexcept
    {
        // The framework's processSample, operation for operation.
        const T highpass = h * ((input - state1 * gPlusR2) - state2);
        const T bandpass = highpass * g + state1;
        state1 = highpass * g + bandpass;

        const T lowpass = bandpass * g + state2;
        state2 = bandpass * g + lowpass;
        return lowpass;
    }

    float processSample (int channel, float input) noexcept
    {
        jassert (juce::isPositiveAndBelow (channel, maxChannels));
        return step (input, s1[channel], s2[channel], coefficients.g, coefficients.gPlusR2, coefficients.h);
    }

    /** Per-channel state, laid out so that both channels load as one pair. */
    alignas (8) float s1[maxChannels] {}, s2[maxChannels] {};

private:
    void update() noexcept
    {
        // As the framework computes them; only the sum g + R2 is taken once
        // here instead of at every sample, which rounds the same.
        const auto g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoffFrequency / sampleRate));
        const auto r2 = static_cast<float> (1.0 / resonance);
        const auto h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
        coefficients = { g, g + r2, h };
    }

    double sampleRate = 44100.0;
    float cutoffFrequency = 1000.0f;
    float resonance = static_cast<float> (1.0 / std::sqrt (2.0));
    Coefficients coefficients;
};
