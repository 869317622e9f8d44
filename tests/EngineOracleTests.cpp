// The optimised processBlock against the straightforward engine it replaced
// (ReferenceEngine.h), on every sample of a table of signals, rates, channel
// counts, block sizes and parameter changes.

#include "ReferenceEngine.h"
#include "TestUtilities.h"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace
{
    using Signal = float (*) (int channel, int64_t i, double fs, int64_t length);

    float plucks (int channel, int64_t i, double fs, int64_t)
    {
        // A bass line plucked every 125 ms, the right channel a little later and softer.
        const auto t = (double) i / fs - (channel == 1 ? 0.003 : 0.0);
        if (t < 0.0)
            return 0.0f;

        const auto sinceStart = std::fmod (t, 0.125);
        const double notes[] { 55.0, 82.41, 73.42, 110.0, 65.41 };
        const auto note = notes[(int) (t / 0.125) % 5];
        const auto level = channel == 1 ? 0.6 : 0.8;
        return (float) (level * std::exp (-sinceStart * 18.0) * std::sin (juce::MathConstants<double>::twoPi * note * sinceStart));
    }

    float bursts (int channel, int64_t i, double fs, int64_t)
    {
        // 15 ms of noise every 60 ms, at levels from loud to barely there.
        const auto burst = (int64_t) (i / (0.06 * fs));
        const auto inBurst = (double) i - (double) burst * 0.06 * fs < 0.015 * fs;
        auto hash = (uint32_t) (i * 2654435761u) ^ (uint32_t) (channel * 0x9e3779b9u);
        hash ^= hash >> 15;
        hash *= 0x2c1b3c6du;
        hash ^= hash >> 12;
        const auto noise = (float) hash / 4294967296.0f * 2.0f - 1.0f;
        const float levels[] { 0.9f, 0.05f, 0.3f, 0.004f, 0.6f };
        return inBurst ? noise * levels[burst % 5] : 0.0f;
    }

    float chirp (int channel, int64_t i, double fs, int64_t length)
    {
        // Exponential sweep from 20 Hz to the cutoff ceiling over the run.
        const auto duration = (double) length / fs;
        const auto k = std::log (0.45 * fs / 20.0) / duration;
        const auto t = (double) i / fs;
        const auto phase = juce::MathConstants<double>::twoPi * 20.0 * (std::exp (k * t) - 1.0) / k;
        return (float) ((channel == 1 ? 0.4 : 0.5) * std::sin (phase));
    }

    float nearTheGate (int channel, int64_t i, double fs, int64_t length)
    {
        // A 90 Hz tone whose level rises from 0.001 to 0.008 and falls back,
        // through the gate's opening and the lowest trigger threshold.
        const auto position = (double) i / (double) length;
        const auto level = 0.001 + 0.007 * std::sin (juce::MathConstants<double>::pi * position);
        return (float) (level * std::sin (juce::MathConstants<double>::twoPi * (channel == 1 ? 91.0 : 90.0) * (double) i / fs));
    }

    float silence (int, int64_t, double, int64_t) { return 0.0f; }

    float fullScaleSquare (int channel, int64_t i, double fs, int64_t)
    {
        const auto frequency = channel == 1 ? 150.0 : 100.0;
        return std::fmod ((double) i * frequency / fs, 1.0) < 0.5 ? 1.0f : -1.0f;
    }

    float poisoned (int channel, int64_t i, double fs, int64_t length)
    {
        // Plucks with a few non-finite samples a third of the way in.
        const auto at = length / 3;
        if (i == at)
            return std::numeric_limits<float>::quiet_NaN();
        if (i == at + 5)
            return channel == 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        return plucks (channel, i, fs, length);
    }

    struct NamedSignal { const char* name; Signal signal; };

    const NamedSignal signals[] {
        { "plucks", plucks }, { "bursts", bursts }, { "chirp", chirp }, { "near the gate", nearTheGate },
        { "silence", silence }, { "full-scale square", fullScaleSquare }, { "non-finite samples", poisoned },
    };

    struct Settings { const char* id; float value; };

    /** Parameter values, and the changes made between blocks as the run goes on. */
    struct Schedule
    {
        double at; // fraction of the run
        std::vector<Settings> settings;
    };

    std::vector<Schedule> scheduleFor (bool voicesOn)
    {
        const auto voice = [voicesOn] (float v) { return voicesOn ? v : 0.0f; };

        return {
            { 0.0,  { { "trigger", 0.02f }, { "attack", 10.0f }, { "dry", 0.8f }, { "res", 6.0f }, { "start", 150.0f },
                      { "stop", 5000.0f }, { "rate", 120.0f }, { "out", 6.0f },
                      { "oct", voice (0.4f) }, { "sub", voice (0.6f) }, { "sqr", voice (0.3f) } } },
            { 0.3,  { { "res", 12.0f }, { "start", 8000.0f }, { "stop", 60.0f }, { "rate", 20.0f }, { "trigger", 0.005f },
                      { "out", -12.0f }, { "dry", 0.3f }, { "oct", voice (1.0f) }, { "sub", voice (0.2f) }, { "sqr", 0.0f } } },
            { 0.6,  { { "res", 0.707f }, { "start", 60.0f }, { "stop", 8000.0f }, { "rate", 4000.0f }, { "attack", 1.0f },
                      { "out", 12.0f }, { "dry", 1.0f }, { "oct", 0.0f }, { "sub", voice (1.0f) }, { "sqr", voice (1.0f) } } },
            { 0.85, { { "attack", 1500.0f }, { "trigger", 0.5f }, { "rate", 20.0f }, { "dry", 0.0f }, { "res", 2.0f } } },
        };
    }

    /** Both engines must agree exactly where no tanh is involved. */
    void expectSameRecurrences (TovoAudioProcessor& proc, const ReferenceEngine& reference, const std::string& where)
    {
        const TovoProcessorProbe probe { proc };
        const auto same = [] (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); };

        EXPECT_TRUE (same (probe.envelope(), reference.envelope)) << where;
        EXPECT_EQ (probe.triggerArmed(), reference.triggerArmed) << where;
        EXPECT_TRUE (same (probe.sweepPhase(), reference.sweepPhase)) << where;
        EXPECT_TRUE (same (probe.attackRamp(), reference.attackRamp)) << where;
        EXPECT_TRUE (same (probe.flipFlop(), reference.flipFlop)) << where;
        EXPECT_TRUE (same (probe.subVoice(), reference.subVoice)) << where;
        EXPECT_TRUE (same (probe.trackLowpass(), reference.trackLowpass)) << where;
        EXPECT_TRUE (same (probe.octaveVoice (0), reference.octaveVoice[0])) << where;
        EXPECT_TRUE (same (probe.octaveVoice (1), reference.octaveVoice[1])) << where;
        EXPECT_TRUE (same (probe.cutoff(), reference.filter.getCutoffFrequency())) << where;
        EXPECT_EQ (probe.dryGain().getCurrentValue(), reference.dryGain.getCurrentValue()) << where;
        EXPECT_EQ (probe.outputGain().getCurrentValue(), reference.outputGain.getCurrentValue()) << where;
    }

    /** Runs one case through both engines; returns the largest difference seen. */
    float compare (const NamedSignal& signal, double fs, int channels, int blockSize, bool voicesOn, float tolerance)
    {
        const auto where = std::string (signal.name) + ", " + std::to_string ((int) fs) + " Hz, "
                         + std::to_string (channels) + " ch, blocks of " + std::to_string (blockSize)
                         + (voicesOn ? ", voices on" : ", voices off");

        TovoAudioProcessor proc;
        useChannels (proc, channels);
        ReferenceEngine reference (proc.apvts);

        const auto schedule = scheduleFor (voicesOn);
        const auto length = (int64_t) (0.25 * fs);
        const auto reprepareAt = length / 2;
        const auto otherRate = fs == 44100.0 ? 48000.0 : (fs == 48000.0 ? 96000.0 : 44100.0);

        auto rate = fs;
        size_t nextChange = 0;
        bool reprepared = false;
        float largest = 0.0f;

        juce::AudioBuffer<float> ours (channels, blockSize), theirs (channels, blockSize);
        juce::MidiBuffer midi;

        for (int64_t position = 0; position < length; position += blockSize)
        {
            while (nextChange < schedule.size() && (double) position >= schedule[nextChange].at * (double) length)
            {
                for (const auto& s : schedule[nextChange].settings)
                    setParameter (proc, s.id, s.value);

                if (nextChange++ == 0)
                {
                    proc.prepareToPlay (rate, blockSize);
                    reference.prepareToPlay (rate, channels);
                }
            }

            if (! reprepared && position >= reprepareAt)
            {
                rate = otherRate;
                proc.prepareToPlay (rate, blockSize);
                reference.prepareToPlay (rate, channels);
                reprepared = true;
            }

            const auto n = (int) std::min<int64_t> (blockSize, length - position);
            ours.setSize (channels, n, false, false, true);
            theirs.setSize (channels, n, false, false, true);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    ours.setSample (c, i, signal.signal (c, position + i, fs, length));

            theirs.makeCopyOf (ours, true);
            proc.processBlock (ours, midi);
            reference.processBlock (theirs);

            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto a = ours.getSample (c, i), b = theirs.getSample (c, i);

                    if (std::isnan (b) && std::isnan (a))
                        continue;

                    const auto difference = std::abs (a - b);
                    largest = std::max (largest, difference);

                    if (! (difference <= tolerance))
                    {
                        ADD_FAILURE() << where << ": channel " << c << ", sample " << position + i
                                      << ": " << a << " against " << b;
                        return largest;
                    }
                }
            }

            const auto meterDifference = std::abs (proc.meterLevel.load() - reference.meterLevel);
            if (! (meterDifference <= tolerance))
            {
                ADD_FAILURE() << where << ": meter " << proc.meterLevel.load() << " against " << reference.meterLevel
                              << " after sample " << position + n;
                return largest;
            }

            expectSameRecurrences (proc, reference, where + ", after sample " + std::to_string (position + n));

            if (::testing::Test::HasFailure())
                return largest;
        }

        return largest;
    }
}

TEST (EngineOracle, EverySampleMatchesTheStraightforwardEngine)
{
    const double rates[] { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] { 1, 7, 8, 100, 512, 513, 4096 };
    float largest[2] {};

    for (const auto voicesOn : { false, true })
    {
        // The vectorised tanh rounds differently from the C library's by an
        // ulp or two; with the derived voices on, a resonant filter carries
        // the square voice's difference into the output.
        const auto tolerance = voicesOn ? 2.0e-6f : 1.0e-6f;

        for (const auto& signal : signals)
            for (const auto fs : rates)
                for (const auto channels : { 1, 2 })
                    for (const auto blockSize : blockSizes)
                    {
                        const auto difference = compare (signal, fs, channels, blockSize, voicesOn, tolerance);
                        largest[voicesOn ? 1 : 0] = std::max (largest[voicesOn ? 1 : 0], difference);

                        if (::testing::Test::HasFailure())
                            return;
                    }
    }

    std::printf ("largest difference: %.3g with the derived voices off, %.3g with them on\n",
                 (double) largest[0], (double) largest[1]);
}
