// The optimised processBlock against the straightforward engine it replaced
// (ReferenceEngine.h), on every sample of a table of signals, rates, channel
// counts, block sizes and parameter changes.

#include "ReferenceEngine.h"
#include "TestUtilities.h"
#include "TptLowpass.h"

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
        const auto burst = (int64_t) ((double) i / (0.06 * fs));
        const auto inBurst = (double) i - (double) burst * 0.06 * fs < 0.015 * fs;
        auto hash = (uint32_t) i * 2654435761u ^ (uint32_t) channel * 0x9e3779b9u;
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
        const auto same = [] (float a, float b) { return juce::exactlyEqual (a, b) || (std::isnan (a) && std::isnan (b)); };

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

    struct Differences
    {
        float largest = 0.0f;         // absolute
        float largestRelative = 0.0f; // to the output gain, where that is above unity

        void include (const Differences& other)
        {
            largest = std::max (largest, other.largest);
            largestRelative = std::max (largestRelative, other.largestRelative);
        }
    };

    /** Runs one case through both engines. Differences may reach tolerance
        times the output gain where that gain is above unity: the soft clip's
        rounding, and the filter's, is scaled by it like everything else. */
    Differences compare (const NamedSignal& signal, double fs, int channels, int blockSize, bool voicesOn, float tolerance)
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
        const auto otherRate = fs < 46000.0 ? 48000.0 : (fs < 72000.0 ? 96000.0 : 44100.0);

        auto rate = fs;
        size_t nextChange = 0;
        bool reprepared = false;
        Differences differences;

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
            const auto gainBefore = reference.outputGain.getCurrentValue();
            proc.processBlock (ours, midi);
            reference.processBlock (theirs);

            // The gain glides in a straight line, so its largest value in the
            // block is at one end.
            const auto gainScale = std::max ({ 1.0f, gainBefore, reference.outputGain.getCurrentValue() });

            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto a = ours.getSample (c, i), b = theirs.getSample (c, i);

                    // Where non-finite input poisoned the straightforward
                    // engine's block, the optimised one may leave a voice
                    // whose gain is 0 out of the mix and so put out other
                    // garbage; both must recover by the next block (checked below).
                    if (! std::isfinite (b))
                        continue;

                    const auto difference = std::abs (a - b);
                    differences.largest = std::max (differences.largest, difference);
                    differences.largestRelative = std::max (differences.largestRelative, difference / gainScale);

                    if (! (difference <= tolerance * gainScale))
                    {
                        ADD_FAILURE() << where << ": channel " << c << ", sample " << position + i
                                      << ": " << a << " against " << b << " at an output gain of " << gainScale;
                        return differences;
                    }
                }
            }

            const auto meterDifference = std::abs (proc.meterLevel.load() - reference.meterLevel);
            if (! (meterDifference <= tolerance * gainScale))
            {
                ADD_FAILURE() << where << ": meter " << proc.meterLevel.load() << " against " << reference.meterLevel
                              << " after sample " << position + n;
                return differences;
            }

            expectSameRecurrences (proc, reference, where + ", after sample " + std::to_string (position + n));

            if (::testing::Test::HasFailure())
                return differences;
        }

        return differences;
    }
}

TEST (EngineOracle, EverySampleMatchesTheStraightforwardEngine)
{
    const double rates[] { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] { 1, 7, 8, 100, 512, 513, 4096 };
    Differences largest[2];

    for (const auto voicesOn : { false, true })
    {
        // The vectorised tanh rounds differently from the C library's by an
        // ulp or two; with the derived voices on, a resonant filter carries
        // the square voice's difference into the output. (Most of that is the
        // C library's own error: a tanh in double precision, rounded once,
        // lands as far from it.)
        const auto tolerance = voicesOn ? 2.0e-6f : 1.0e-6f;

        for (const auto& signal : signals)
            for (const auto fs : rates)
                for (const auto channels : { 1, 2 })
                    for (const auto blockSize : blockSizes)
                    {
                        largest[voicesOn ? 1 : 0].include (compare (signal, fs, channels, blockSize, voicesOn, tolerance));

                        if (::testing::Test::HasFailure())
                            return;
                    }
    }

    std::printf ("largest difference with the derived voices off: %.3g (%.3g of the output gain), with them on: %.3g (%.3g)\n",
                 (double) largest[0].largest, (double) largest[0].largestRelative,
                 (double) largest[1].largest, (double) largest[1].largestRelative);
}

TEST (EngineOracle, OutputDoesNotDependOnHowTheHostCutsBlocks)
{
    // Block sizes that keep the cutoff's eighth-sample schedule the same, and
    // cut the engine's internal chunks at every kind of place.
    const int blockSizes[] { 8, 24, 136, 520, 4096 };
    const auto length = 24000;
    juce::AudioBuffer<float> first;

    for (const auto blockSize : blockSizes)
    {
        TovoAudioProcessor proc;
        const auto schedule = scheduleFor (true);
        for (const auto& s : schedule.front().settings)
            setParameter (proc, s.id, s.value);
        proc.prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> all (2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                all.setSample (c, i, plucks (c, i, 48000.0, length) + 0.1f * bursts (c, i, 48000.0, length));

        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += blockSize)
        {
            juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), 2, start, std::min (blockSize, length - start));
            proc.processBlock (block, midi);
        }

        if (first.getNumSamples() == 0)
        {
            first.makeCopyOf (all);
            continue;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (all.getSample (c, i), first.getSample (c, i)) << "blocks of " << blockSize << ", channel " << c << ", sample " << i;
    }
}

TEST (EngineOracle, InlineFilterIsTheFrameworksFilterBitForBit)
{
    juce::Random random (20261213);

    for (const auto fs : { 44100.0, 96000.0 })
    {
        juce::dsp::StateVariableTPTFilter<float> framework;
        framework.prepare ({ fs, 512, 2 });
        framework.setType (juce::dsp::StateVariableTPTFilterType::lowpass);

        TptLowpass ours;
        ours.prepare (fs);

        for (int run = 0; run < 200; ++run)
        {
            const auto cutoff = 20.0f + random.nextFloat() * (float) (fs * 0.45 - 20.0);
            const auto resonance = 0.707f + random.nextFloat() * 11.293f;
            framework.setCutoffFrequency (cutoff);
            framework.setResonance (resonance);
            ours.setCutoffFrequency (cutoff);
            ours.setResonance (resonance);

            for (int i = 0; i < 64; ++i)
            {
                for (int c = 0; c < 2; ++c)
                {
                    const auto x = (random.nextFloat() * 2.0f - 1.0f) * (i % 16 == 0 ? 4.0f : 1.0f);
                    const auto expected = framework.processSample (c, x);
                    ASSERT_EQ (ours.processSample (c, x), expected) << fs << " Hz, run " << run << ", sample " << i;
                }
            }
        }
    }
}
