// The optimised engine, in every form this machine runs, against the
// straightforward engine it replaced (ReferenceEngine.h), on every sample of
// the table of cases in EngineCases.h, each case a test of its own.

#include "EngineCases.h"
#include "ReferenceEngine.h"
#include "TptLowpass.h"

#include <cstdint>

namespace
{
    using namespace engine_cases;

    /** Both engines must agree exactly where no tanh is involved. */
    void expectSameRecurrences (const tovo::Engine& engine, const ReferenceEngine& reference, const std::string& where)
    {
        const auto& state = engine.getState();
        const auto same = [] (float a, float b) { return juce::exactlyEqual (a, b) || (std::isnan (a) && std::isnan (b)); };

        EXPECT_TRUE (same (state.trigger.envelope, reference.envelope)) << where;
        EXPECT_EQ (state.trigger.armed, reference.triggerArmed) << where;
        EXPECT_TRUE (same (state.sweepPhase, reference.sweepPhase)) << where;
        EXPECT_TRUE (same (state.attackRamp, reference.attackRamp)) << where;
        EXPECT_TRUE (same (state.flipFlop, reference.flipFlop)) << where;
        EXPECT_TRUE (same (state.subVoice, reference.subVoice)) << where;
        EXPECT_TRUE (same (state.trackLowpass, reference.trackLowpass)) << where;
        EXPECT_TRUE (same (state.octaveVoice[0], reference.octaveVoice[0])) << where;
        EXPECT_TRUE (same (state.octaveVoice[1], reference.octaveVoice[1])) << where;
        EXPECT_TRUE (same (state.filter.getCutoffFrequency(), reference.filter.getCutoffFrequency())) << where;
        EXPECT_EQ (engine.getGain (tovo::engine::dryIndex).getCurrentValue(), reference.dryGain.getCurrentValue()) << where;
        EXPECT_EQ (engine.getGain (tovo::engine::outputIndex).getCurrentValue(), reference.outputGain.getCurrentValue()) << where;
    }

    /** How far the engine may stray from the straightforward one. The
        vectorised tanh rounds differently from the C library's by an ulp or
        two; with the derived voices on, a resonant filter carries the square
        voice's difference into the output. (Most of that is the C library's
        own error: a tanh in double precision, rounded once, lands as far from
        it.) Differences may reach the tolerance times the output gain where
        that gain is above unity: the soft clip's rounding, and the filter's,
        is scaled by it like everything else. */
    float toleranceFor (const Case& c) { return c.voicesOn ? 2.0e-6f : 1.0e-6f; }

    class EngineOracle : public ::testing::TestWithParam<FormCase> {};
}

TEST_P (EngineOracle, EverySampleMatchesTheStraightforwardEngine)
{
    const auto& c = GetParam().c;
    const auto tolerance = toleranceFor (c);

    tovo::Engine engine (GetParam().form);
    ASSERT_EQ (engine.getForm(), GetParam().form);
    ReferenceEngine reference;
    juce::AudioBuffer<float> theirs;
    float largest = 0.0f;
    float meter = 0.0f;

    const auto prepare = [&] (double rate)
    {
        engine.prepare (rate, c.channels);
        reference.prepareToPlay (rate, c.channels);
    };

    run (c, prepare, [&] (juce::AudioBuffer<float>& ours, int64_t position, const tovo::EngineSettings& settings)
    {
        const auto n = ours.getNumSamples();
        theirs.makeCopyOf (ours, true);
        const auto gainBefore = reference.outputGain.getCurrentValue();
        meter = engine.process (settings, ours.getArrayOfWritePointers(), ours.getNumChannels(), n);
        reference.processBlock (theirs, settings);

        // The gain glides in a straight line, so its largest value in the
        // block is at one end.
        const auto gainScale = std::max ({ 1.0f, gainBefore, reference.outputGain.getCurrentValue() });

        for (int ch = 0; ch < c.channels; ++ch)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto a = ours.getSample (ch, i), b = theirs.getSample (ch, i);

                // Where non-finite input poisoned the straightforward engine's
                // block, the optimised one may leave a voice whose gain is 0
                // out of the mix and so put out other garbage; both must
                // recover by the next block (checked below).
                if (! std::isfinite (b))
                    continue;

                const auto difference = std::abs (a - b);
                largest = std::max (largest, difference / gainScale);

                if (! (difference <= tolerance * gainScale))
                {
                    ADD_FAILURE() << "channel " << ch << ", sample " << position + i << ": " << a
                                  << " against " << b << " at an output gain of " << gainScale;
                    return false;
                }
            }
        }

        const auto meterDifference = std::abs (meter - reference.meterLevel);
        if (! (meterDifference <= tolerance * gainScale))
        {
            ADD_FAILURE() << "meter " << meter << " against " << reference.meterLevel
                          << " after sample " << position + n;
            return false;
        }

        expectSameRecurrences (engine, reference, "after sample " + std::to_string (position + n));
        return ! ::testing::Test::HasFailure();
    });

    RecordProperty ("largestDifferenceRelativeToGain", std::to_string (largest));
}

INSTANTIATE_TEST_SUITE_P (Table, EngineOracle, ::testing::ValuesIn (allFormCases()), CaseName());

TEST (EngineOutput, DoesNotDependOnHowTheHostCutsBlocks)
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

TEST (EngineFilter, InlineIsTheFrameworksFilterBitForBit)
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
