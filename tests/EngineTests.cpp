/*
 * Unit tests of tovo::Engine, driven through Rig, which owns the engine and its settings and feeds
 * it generated signals. Each test sets parameters, calls settle, then runs signals in host-sized
 * blocks. Rig keeps an absolute sample position, so a signal continues across calls instead of
 * restarting at index 0. Checks read the output buffers, the meter returned by the last process
 * call, or the engine's internal state: trigger, attack ramp, sweep cutoff, voices and gains.
 */
#include "TestUtilities.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
    using Signal = std::function<float (int)>; // sample index -> value

    /** An engine prepared and past its start-up fade, with the settings a
        host would give it and helpers to feed it. */
    struct Rig
    {
        // Nothing is prepared here: callers must call settle, or engine.prepare, before
        // processing.
        explicit Rig (double sampleRate = 48000.0, int channels = 2)
            : fs (sampleRate), numChannels (channels)
        {
        }

        void set (const char* id, float value)
        {
            // The parameter's index is its spec's offset from the start of tovo::parameterTable.
            // An unknown id makes ASSERT_NE record a failure and return from set only, so the test
            // itself carries on.
            const auto* spec = tovo::findParameter (id);
            ASSERT_NE (spec, nullptr) << id;
            settings[(tovo::Parameter) (spec - tovo::parameterTable)] = value;
        }

        float get (tovo::Parameter p) const { return settings[p]; }

        /** Prepares, lets the gains reach their targets, and prepares again. */
        void settle()
        {
            // The first prepare starts the gains from where construction left them. The silent
            // block lets them finish gliding: 4096 samples is more than the 20 ms glide at these
            // rates. The second prepare keeps the reached gains without a new fade, as the
            // Smoothing test shows. The silent block goes through process, not run, so position
            // stays 0.
            engine.prepare (fs, numChannels);
            juce::AudioBuffer<float> silence (numChannels, 4096);
            silence.clear();
            process (silence);
            engine.prepare (fs, numChannels);
        }

        void process (juce::AudioBuffer<float>& block)
        {
            // Kept so tests can read the meter of the last block.
            meter = engine.process (settings, block.getArrayOfWritePointers(), block.getNumChannels(), block.getNumSamples());
        }

        // Fills a buffer from signal at absolute indices position onward and processes it in
        // place, in slices of blockSize with a shorter last slice: 1000 samples at 256 gives 256,
        // 256, 256 and 232. A channels value of -1 means the prepared count. A larger count lets
        // tests hand the engine channels it was not prepared for.
        juce::AudioBuffer<float> run (const Signal& signal, int numSamples, int blockSize = 256, int channels = -1)
        {
            channels = channels < 0 ? numChannels : channels;
            juce::AudioBuffer<float> all (channels, numSamples);

            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    all.setSample (c, i, signal (position + i));

            for (int startSample = 0; startSample < numSamples; startSample += blockSize)
            {
                const auto n = std::min (blockSize, numSamples - startSample);
                // The block points into all's memory, so the engine's output lands in all and all
                // is returned as the output.
                juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), channels, startSample, n);
                process (block);
            }

            // Advancing position keeps a sine's phase continuous into the next call.
            position += numSamples;
            return all;
        }

        const tovo::engine::State& state() const { return engine.getState(); }
        float cutoff() const { return state().filter.getCutoffFrequency(); }

        double fs;
        int numChannels;
        int position = 0;
        tovo::EngineSettings settings;
        tovo::Engine engine;
        float meter = 0.0f;
    };

    Signal constant (float v) { return [v] (int) { return v; }; }

    Signal sine (double frequency, float amplitude, double fs)
    {
        return [=] (int i) { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / fs); };
    }

    int upwardZeroCrossings (const juce::AudioBuffer<float>& b, int channel, int from)
    {
        int count = 0;
        // Starts at 1 at the earliest because each step looks one sample back. A crossing is a
        // move from <= 0 to > 0.
        for (int i = std::max (1, from); i < b.getNumSamples(); ++i)
            if (b.getSample (channel, i - 1) <= 0.0f && b.getSample (channel, i) > 0.0f)
                ++count;
        return count;
    }

    float peakOf (const juce::AudioBuffer<float>& b, int channel, int from = 0)
    {
        // Largest absolute sample from index from to the end.
        return b.getMagnitude (channel, from, b.getNumSamples() - from);
    }

    // Follows triggers one sample at a time.
    int countTriggers (Rig& rig, const Signal& signal, int numSamples)
    {
        int triggers = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            // A firing shows as armed going from true to false between two one-sample process
            // calls.
            const auto armedBefore = rig.state().trigger.armed;
            rig.run (signal, 1, 1);
            triggers += (armedBefore && ! rig.state().trigger.armed) ? 1 : 0;
        }
        return triggers;
    }
}

//==============================================================================
TEST (Trigger, FiresOncePerRiseAndRearmsOnlyBelowFortyPercent)
{
    Rig rig;
    rig.settle(); // trigger 0.05, re-arm below 0.02

    EXPECT_EQ (countTriggers (rig, constant (0.2f), 24000), 1) << "a steady level fires once";
    // 0.03 is still above the 0.02 re-arm level.
    EXPECT_EQ (countTriggers (rig, constant (0.03f), 24000), 0) << "falling to 60 % does not re-arm";
    EXPECT_FALSE (rig.state().trigger.armed);
    EXPECT_EQ (countTriggers (rig, constant (0.2f), 4800), 0) << "so a new rise does not fire";
    // 24000 samples of silence let the envelope fall below the re-arm level.
    EXPECT_EQ (countTriggers (rig, constant (0.0f), 24000), 0);
    EXPECT_TRUE (rig.state().trigger.armed) << "silence re-arms";
    EXPECT_EQ (countTriggers (rig, constant (0.2f), 4800), 1);
}

TEST (Sweep, CutoffFirstMovesAtTheNextMultipleOfEight)
{
    Rig rig;
    // A low trigger level lets the step of 1.0 fire on its first sample.
    rig.set ("trigger", 0.005f);
    rig.settle();

    using tovo::Parameter;
    const auto start = rig.get (Parameter::start), stop = rig.get (Parameter::stop);
    const auto ratio = stop / start;
    // Sweep phase step per sample: rate in ms times fs. The default of 300 ms gives 14400 samples,
    // so a step of 1/14400. The max with 1 keeps at least a one-sample sweep.
    const auto increment = 1.0f / std::max (48000.0f * (rig.get (Parameter::rate) * 0.001f), 1.0f);
    const Signal stepAtThree = [] (int i) { return i >= 3 ? 1.0f : 0.0f; };

    // Up to sample 7 the cutoff is the resting one, computed at sample 0.
    rig.run (stepAtThree, 8, 8);
    // Phase 1 gives start · ratio = stop, clamped to 20 Hz .. 0.45 · 48000 = 21600 Hz, so the
    // resting cutoff is the stop frequency.
    EXPECT_EQ (rig.cutoff(), juce::jlimit (20.0f, 21600.0f, start * std::pow (ratio, 1.0f)));
    EXPECT_NEAR (rig.cutoff(), stop, 0.01f);
    EXPECT_FALSE (rig.state().trigger.armed) << "the step fired on sample 3";

    // Same again in one block of 16: sample 8 sets the cutoff, six increments in.
    Rig again;
    again.set ("trigger", 0.005f);
    again.settle();
    again.run (stepAtThree, 16, 16);

    auto phase = 0.0f;
    // Accumulates in float exactly as the engine steps. There is one step per sample from the
    // trigger sample 3 through 8, six in all, capped at 1, which lets EXPECT_EQ compare bit for
    // bit.
    for (int i = 3; i <= 8; ++i)
        phase = std::min (phase + increment, 1.0f);

    EXPECT_EQ (again.cutoff(), start * std::pow (ratio, phase));
    // With start 200 Hz and stop 3000 Hz the ratio is 15. Then 200 · 15^(6/14400) ≈ 200.2 Hz, well
    // below 210.
    EXPECT_LT (again.cutoff(), 210.0f);
}

TEST (Sweep, RestsAtStopAndIsClampedBelowSeventeenKilohertz)
{
    struct Case { double fs; float stop; float expectedCutoff; };
    // Only the first case clamps: 0.45 · 16000 = 7200 Hz sits below the 8000 Hz stop. At 48 kHz
    // the limit is 21600 Hz, and 3000 Hz at 44.1 kHz is under it too.
    const Case cases[] { { 16000.0, 8000.0f, 7200.0f }, { 48000.0, 8000.0f, 8000.0f }, { 44100.0, 3000.0f, 3000.0f } };

    for (const auto& c : cases)
    {
        Rig rig (c.fs);
        rig.set ("stop", c.stop);
        rig.settle();
        rig.run (constant (0.0f), 64);
        EXPECT_NEAR (rig.cutoff(), c.expectedCutoff, c.expectedCutoff * 1.0e-5f) << c.fs;
    }
}

TEST (FadeIn, OneMillisecondAt48kHzTakes48Samples)
{
    Rig rig;
    rig.set ("attack", 1.0f);
    rig.set ("trigger", 0.005f);
    rig.settle();

    // 1 ms at 48 kHz is 48 samples, so each sample adds 1/48 to the ramp.
    rig.run (constant (0.5f), 1, 1);
    EXPECT_NEAR (rig.state().attackRamp, 1.0f / 48.0f, 1.0e-6f) << "the trigger sample already holds one step";

    for (int i = 1; i < 47; ++i)
        rig.run (constant (0.5f), 1, 1);

    // After 47 samples the ramp is 47/48.
    EXPECT_LT (rig.state().attackRamp, 1.0f);
    rig.run (constant (0.5f), 1, 1);
    EXPECT_NEAR (rig.state().attackRamp, 1.0f, 1.0e-5f);
}

TEST (Gate, ShutsTheDerivedVoicesAtTwoThousandths)
{
    // Only the square voice is heard: with the gate shut the output is exactly 0.
    struct Case { float level; bool heard; };
    // Levels just either side of 0.002, plus two well above it.
    const Case cases[] { { 0.0019f, false }, { 0.0021f, true }, { 0.0045f, true }, { 0.01f, true } };

    for (const auto& c : cases)
    {
        Rig rig;
        rig.set ("dry", 0.0f);
        rig.set ("sqr", 1.0f);
        rig.settle();
        const auto out = rig.run (constant (c.level), 48000);
        // The peak is taken from the second half only, after the engine has settled on the steady
        // level.
        EXPECT_EQ (peakOf (out, 0, 24000) > 0.0f, c.heard) << c.level;
    }
}

TEST (Voices, SubOctaveRunsAtHalfAndOctaveUpAtTwiceTheInput)
{
    struct Case { const char* voice; int expectedCrossings; };
    // 200 Hz over the measured second gives 200 upward crossings. The sub voice halves that to 100
    // and the octave voice doubles it to 400, within ±2.
    const Case cases[] { { "sub", 100 }, { "oct", 400 }, { "sqr", 200 }, { "dry", 200 } };

    for (const auto& c : cases)
    {
        Rig rig;
        for (const auto* id : { "dry", "oct", "sub", "sqr" })
            rig.set (id, juce::String (id) == c.voice ? 1.0f : 0.0f);
        // Set above the sine's 0.4 peak.
        rig.set ("trigger", 0.5f);
        rig.settle();

        const auto out = rig.run (sine (200.0, 0.4f, 48000.0), 96000);
        // Measured from sample 48000, the second of the two seconds run.
        EXPECT_NEAR (upwardZeroCrossings (out, 0, 48000), c.expectedCrossings, 2) << c.voice;
    }
}

TEST (Voices, OctaveUpCarriesNoDC)
{
    Rig rig;
    rig.set ("dry", 0.0f);
    rig.set ("oct", 1.0f);
    rig.settle();
    // One second first, so the voice has settled before it is measured.
    rig.run (sine (110.0, 0.5f, 48000.0), 48000);

    double sum = 0.0, sumSquares = 0.0;
    for (int i = 0; i < 48000; ++i)
    {
        // Steps one sample at a time to read the octave voice's internal value on every sample,
        // not the mixed output.
        rig.run (sine (110.0, 0.5f, 48000.0), 1, 1);
        const auto v = rig.state().octaveVoice[0];
        sum += v;
        sumSquares += (double) v * v;
    }

    const auto mean = sum / 48000.0, rms = std::sqrt (sumSquares / 48000.0);
    EXPECT_GT (rms, 0.1);
    // The voice must be clearly present (RMS above 0.1) and its mean below 2 % of that RMS.
    EXPECT_LT (std::abs (mean), rms * 0.02);
}

TEST (Smoothing, GainsGlideOver20msAfterConstructionOnly)
{
    Rig rig (44100.0);
    // Prepared directly, without settle, so the gains still glide from construction.
    rig.engine.prepare (44100.0, 2);

    // A glide of 20 ms at 44.1 kHz is 882 samples. After 881 both gains are still moving.
    const auto out = rig.run (constant (0.3f), 881, 881);
    EXPECT_LT (std::abs (out.getSample (0, 0)), 1.0e-6f) << "the output gain starts from 0";
    EXPECT_TRUE (rig.engine.getGain (tovo::engine::outputIndex).isSmoothing());
    EXPECT_TRUE (rig.engine.getGain (tovo::engine::dryIndex).isSmoothing());

    rig.run (constant (0.3f), 1, 1);
    EXPECT_FALSE (rig.engine.getGain (tovo::engine::outputIndex).isSmoothing()) << "882 samples at 44.1 kHz";
    // The default output of 0 dB gives a target gain of 1.
    EXPECT_EQ (rig.engine.getGain (tovo::engine::outputIndex).getCurrentValue(), 1.0f);

    // A later prepare starts from the last targets: no fade.
    rig.engine.prepare (44100.0, 2);
    EXPECT_EQ (rig.engine.getGain (tovo::engine::outputIndex).getCurrentValue(), 1.0f);
    EXPECT_FALSE (rig.engine.getGain (tovo::engine::outputIndex).isSmoothing());

    // A jump of a gain parameter is spread over 882 samples.
    rig.set ("dry", 0.2f);
    rig.run (constant (0.0f), 441, 441);
    // Dry goes from its 0.8 default to 0.2 in a straight line, so halfway through the 882 samples
    // it is 0.5.
    EXPECT_NEAR (rig.engine.getGain (tovo::engine::dryIndex).getCurrentValue(), 0.5f, 1.0e-4f);
}

TEST (Channels, MonoStereoAndExtraChannels)
{
    const auto input = sine (330.0, 0.6f, 48000.0);

    Rig stereo;
    stereo.set ("sub", 0.5f);
    stereo.settle();
    const auto stereoOut = stereo.run (input, 9600);

    Rig mono (48000.0, 1);
    mono.set ("sub", 0.5f);
    mono.settle();
    // The same signal fills every channel, so the mono and stereo engines get identical input.
    const auto monoOut = mono.run (input, 9600);

    // With identical channels the stereo engine hears the same mono sum.
    for (int i = 0; i < 9600; ++i)
    {
        ASSERT_EQ (monoOut.getSample (0, i), stereoOut.getSample (0, i)) << i;
        ASSERT_EQ (stereoOut.getSample (1, i), stereoOut.getSample (0, i)) << i;
    }

    // A third channel feeds nothing and is left to the caller.
    Rig wide;
    wide.set ("sub", 0.5f);
    wide.settle();
    // Run with three buffer channels on an engine prepared for two.
    const auto wideOut = wide.run ([&] (int i) { return input (i); }, 9600, 256, 3);

    for (int i = 0; i < 9600; ++i)
    {
        ASSERT_EQ (wideOut.getSample (0, i), stereoOut.getSample (0, i)) << i;
        // Channel 2 still holds the input that run wrote there.
        ASSERT_EQ (wideOut.getSample (2, i), input (i)) << i;
    }

    // The extra channel does not reach the meter either.
    EXPECT_EQ (wide.meter, stereo.meter);

    // More buffer channels than were prepared: only what was prepared is touched.
    EXPECT_EQ (mono.engine.channelsProcessed (2), 1);
    const auto guarded = mono.run (input, 512, 256, 2);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (guarded.getSample (1, i), input (mono.position - 512 + i));
}

TEST (Blocks, EmptyBlocksChangeNothing)
{
    Rig rig;
    rig.settle();
    rig.run (constant (0.4f), 1000);

    const auto meter = rig.meter;
    const auto envelope = rig.state().trigger.envelope;

    // One buffer has channels but no samples; the other has samples but no channels.
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    rig.process (noSamples);
    rig.process (noChannels);

    // Neither call may count as a block: a silent block would otherwise decay the meter by 0.82.
    EXPECT_EQ (rig.meter, meter);
    EXPECT_EQ (rig.state().trigger.envelope, envelope);
}

TEST (Blocks, FlushDenormalsInsideAndLeaveTheCallersModeAsItWas)
{
    using juce::FloatVectorOperations;

    // Compared by their bits: with denormals disabled, a comparison would
    // call a subnormal zero too.
    const auto isZero = [] (float x)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof (bits));
        // Masking the sign bit leaves only +0 and −0 as zero; a subnormal keeps non-zero mantissa
        // bits.
        return (bits & 0x7fffffffu) == 0;
    };

    Rig rig;
    rig.settle();
    const auto callers = FloatVectorOperations::areDenormalsDisabled();

    for (const auto callerFlushes : { false, true })
    {
        FloatVectorOperations::disableDenormalisedNumberSupport (callerFlushes);

        // Subnormal input counts as silence, whatever the caller's mode.
        const auto out = rig.run (constant (1.0e-40f), 256, 64);
        EXPECT_EQ (FloatVectorOperations::areDenormalsDisabled(), callerFlushes);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (isZero (out.getSample (c, i))) << callerFlushes << " at " << i;

        juce::AudioBuffer<float> noSamples (2, 0);
        // The empty block checks that the caller's mode is left untouched on that path as well.
        rig.process (noSamples);
        EXPECT_EQ (FloatVectorOperations::areDenormalsDisabled(), callerFlushes);
    }

    // Restores the mode found at the start, so later tests run as before.
    FloatVectorOperations::disableDenormalisedNumberSupport (callers);
}

TEST (Meter, DecaysByTheBlockAndExceedsFullScaleAtPlus12dB)
{
    Rig rig;
    rig.set ("out", 12.0f);
    rig.set ("sqr", 1.0f);
    // The highest output gain and resonance, with the square voice on. The bound is 10^(12/20) ≈
    // 3.98.
    rig.set ("res", 12.0f);
    rig.settle();

    const auto loud = rig.run (sine (80.0, 1.0f, 48000.0), 48000, 512);
    const auto bound = juce::Decibels::decibelsToGain (12.0f);
    EXPECT_GT (rig.meter, 1.0f);
    EXPECT_LE (rig.meter, bound);

    for (int c = 0; c < 2; ++c)
        EXPECT_LE (peakOf (loud, c), bound);

    // After a re-prepare, silence in gives exact silence out and the meter
    // falls by 0.82 per block.
    rig.engine.prepare (48000.0, 2);
    // Starts from the last meter value, so the engine's prepare must not reset its meter.
    auto expected = rig.meter;

    for (int block = 0; block < 5; ++block)
    {
        const auto quiet = rig.run (constant (0.0f), 64, 64);
        // Exact equality: a silent block must multiply the meter by 0.82f once, e.g. 1.5 gives
        // 1.23, then 1.0086.
        expected *= 0.82f;
        EXPECT_EQ (rig.meter, expected);
        EXPECT_EQ (peakOf (quiet, 0), 0.0f);
        EXPECT_EQ (peakOf (quiet, 1), 0.0f);
    }
}

TEST (Robustness, RecoversFromNonFiniteInput)
{
    const auto music = sine (220.0, 0.5f, 48000.0);
    const float poison[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() };

    for (const auto bad : poison)
    {
        Rig poisoned, clean;
        for (auto* rig : { &poisoned, &clean })
        {
            rig->set ("sub", 0.7f);
            rig->set ("oct", 0.4f);
            rig->settle();
        }

        // Every seventh sample of one block is non-finite. The clean rig gets a matching block of
        // silence, so both rigs reach the same position.
        poisoned.run ([bad] (int i) { return i % 7 == 0 ? bad : 0.0f; }, 512, 512);
        clean.run (constant (0.0f), 512, 512);

        // Once the input is finite again, the output is exactly what a
        // processor that never saw the bad block produces.
        const auto a = poisoned.run (music, 4800);
        const auto b = clean.run (music, 4800);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4800; ++i)
                ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << bad << " at " << i;

        EXPECT_TRUE (std::isfinite (poisoned.meter));
    }
}
