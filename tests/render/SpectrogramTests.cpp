/*
 * Checks the render tool's spectrogram and sweep path. traceOf feeds audio to a SpectrogramTrace
 * block by block, passing each block's start sample, and then calls finish. The tests read levels
 * by column and row and map between frequency and row position. Other tests compare sweptCutoff,
 * taken at the instants TriggerFinder reports, with the cutoff an Engine sets when run one sample
 * at a time, and with where a very resonant filter puts the output's brightest band. noiseBursts
 * gives repeatable input from a fixed seed.
 */
#include "RenderTestSupport.h"

#include "../../tools/render/LevelPlot.h"
#include "../../tools/render/Spectrogram.h"

#include <gtest/gtest.h>

using namespace rendertest;
using tovo::render::SpectrogramTrace;
using tovo::render::SweepSettings;

namespace
{
    // Each block is a view into audio, not a copy. The const_cast is there only because that
    // buffer constructor takes non-const pointers. The last block may be short: 44100 samples in
    // blocks of 512 end with a block of 68.
    SpectrogramTrace traceOf (const juce::AudioBuffer<float>& audio, double sampleRate, int blockSize,
                              int columns = tovo::render::spectrogramColumns, int rows = tovo::render::spectrogramRows)
    {
        SpectrogramTrace trace (sampleRate, audio.getNumSamples(), columns, rows);

        for (int start = 0; start < audio.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, audio.getNumSamples() - start);
            const juce::AudioBuffer<float> block (const_cast<float* const*> (audio.getArrayOfReadPointers()), audio.getNumChannels(), start, n);
            trace.add (block, n, start);
        }

        trace.finish();
        return trace;
    }

    // Uses a strict comparison, so on a tie the lowest row wins; rows below lowestRow are never
    // considered.
    int loudestRow (const SpectrogramTrace& trace, int column, int lowestRow = 0)
    {
        auto best = lowestRow;
        for (int row = lowestRow; row < trace.getNumRows(); ++row)
            if (trace.levelAt (column, row) > trace.levelAt (column, best))
                best = row;
        return best;
    }

    /** Decaying bursts of white noise, one every `period` seconds, from a fixed seed. */
    juce::AudioBuffer<float> noiseBursts (int numSamples, double sampleRate, double period)
    {
        juce::AudioBuffer<float> audio (1, numSamples);
        juce::Random random (42);

        for (int i = 0; i < numSamples; ++i)
        {
            // since is the time in seconds from the latest burst start, so the envelope restarts
            // every period. For example, 0.3 s into a burst the amplitude is 0.5·e^-0.9, about
            // 0.20.
            const auto since = std::fmod ((double) i / sampleRate, period);
            audio.setSample (0, i, (float) (0.5 * std::exp (-since * 3.0)) * (2.0f * random.nextFloat() - 1.0f));
        }

        return audio;
    }
}

// Each tone lasts one second, and it is measured in the middle column, well away from the silent
// edges.
TEST (Spectrogram, ShowsAToneAtItsFrequencyAndLevelAtEveryRate)
{
    struct Case { double sampleRate; double hz; };
    const Case cases[] { { 22050.0, 60.0 }, { 22050.0, 9000.0 }, { 44100.0, 440.0 }, { 48000.0, 1000.0 },
                         { 96000.0, 30.0 }, { 96000.0, 40000.0 }, { 192000.0, 5000.0 }, { 192000.0, 80000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hz) + " Hz at " + juce::String (c.sampleRate) + " Hz");

        // Half scale (-6 dB) in both channels, so their mean is the tone.
        juce::AudioBuffer<float> audio (2, (int) c.sampleRate);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * c.hz * i / c.sampleRate));

        const auto trace = traceOf (audio, c.sampleRate, 512);
        const auto column = trace.getNumColumns() / 2;
        const auto row = loudestRow (trace, column);

        // Within a bin where bins are wider than rows, within a row where they are not.
        const auto binWidth = c.sampleRate / trace.getFrameSize();
        // The tolerance is the larger of one bin and 3 % of the tone; for 9000 Hz the 3 % alone is
        // 270 Hz.
        EXPECT_NEAR (trace.frequencyAt ((float) row + 0.5f), c.hz, std::max (binWidth, c.hz * 0.03));
        EXPECT_NEAR (trace.levelAt (column, row), -6.02f, 1.5f); // a Hann window loses up to 1.42 dB between bins

        // An octave away is far down, once that is many bins away; the first
        // column holds half a frame of silence.
        if (c.hz > 20.0 * binWidth)
        {
            // Checks the octave above unless the tone is above fs/8, where the octave below is
            // used instead; for 80000 Hz at 192000 Hz that is 40000 Hz. The 20-bin condition skips
            // low tones such as 30 Hz at 96000 Hz.
            const auto octaveAway = (int) trace.rowPositionOf ((float) (c.hz < c.sampleRate / 8.0 ? c.hz * 2.0 : c.hz / 2.0));
            EXPECT_LT (trace.levelAt (column, octaveAway), trace.levelAt (column, row) - 50.0f);
        }

        EXPECT_LT (trace.levelAt (0, row), trace.levelAt (column, row));
    }
}

TEST (Spectrogram, IsTheSameWhateverTheBlocksAndCoversEveryColumn)
{
    const auto audio = noiseBursts (44100, 44100.0, 0.3);
    // Blocks of 4096 are the reference. Blocks of 1, 37 and 512 must give levels that are bit for
    // bit equal, because ASSERT_EQ compares the floats exactly.
    const auto reference = traceOf (audio, 44100.0, 4096);

    for (const auto blockSize : { 1, 37, 512 })
    {
        const auto trace = traceOf (audio, 44100.0, blockSize);
        for (int column = 0; column < trace.getNumColumns(); ++column)
            for (int row = 0; row < trace.getNumRows(); ++row)
                ASSERT_EQ (trace.levelAt (column, row), reference.levelAt (column, row)) << "blocks of " << blockSize;
    }

    // Far fewer samples than columns: every column still shows the sound.
    const auto tiny = traceOf (noiseBursts (200, 44100.0, 1.0), 44100.0, 64);
    // 200 samples are fewer than one per column, so each column must still take its level from
    // frames that reach the sound.
    for (int column = 0; column < tiny.getNumColumns(); ++column)
        EXPECT_GT (tiny.levelAt (column, loudestRow (tiny, column)), -60.0f) << "column " << column;

    // A stream that ends long before its stated length leaves silence after it.
    SpectrogramTrace cut (44100.0, 44100 * 600, 100, 50);
    cut.add (audio, audio.getNumSamples(), 0);
    cut.finish();
    EXPECT_GT (cut.levelAt (0, loudestRow (cut, 0)), -60.0f);
    EXPECT_EQ (cut.levelAt (99, loudestRow (cut, 99)), SpectrogramTrace::silence);
}

// The path drawn over the output is the cutoff the engine sets, at the
// triggers the plot finds: the processor, run a sample per block, sets its
// filter on every sample.
TEST (Spectrogram, SweepPathIsTheEnginesCutoff)
{
    // Sweep values are given in the order start, stop and rateMs, the same order used at 493.
    struct Case { const char* name; double sampleRate; SweepSettings sweep; };
    const Case cases[] {
        { "upwards",                44100.0,  { 200.0f, 3000.0f, 300.0f } },
        { "downwards, slowly",      48000.0,  { 5000.0f, 90.0f, 1500.0f } },
        { "fast, at 96 kHz",        96000.0,  { 60.0f, 8000.0f, 20.0f } },
        { "above 0.45 fs",          16000.0,  { 500.0f, 8000.0f, 100.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TovoAudioProcessor proc;
        setParameter (proc, "trigger", 0.1f);
        setParameter (proc, "start", c.sweep.start);
        setParameter (proc, "stop", c.sweep.stop);
        setParameter (proc, "rate", c.sweep.rateMs);
        const auto settings = settingsOf (proc);
        tovo::Engine engine;
        engine.prepare (c.sampleRate, 2);

        // The expected path uses the values the parameters hold after setParameter, not the case's
        // requested numbers, so any range limit the parameters apply is counted on both sides.
        const SweepSettings inForce { proc.apvts.getRawParameterValue ("start")->load(), proc.apvts.getRawParameterValue ("stop")->load(),
                                      proc.apvts.getRawParameterValue ("rate")->load() };
        auto samples = plucks (2, (int) c.sampleRate * 2, c.sampleRate);
        tovo::render::TriggerFinder triggers (c.sampleRate, proc.apvts.getRawParameterValue ("trigger")->load());
        triggers.add (samples, samples.getNumSamples(), 0);
        // Two seconds of plucks must give at least three triggers, so the check covers several
        // restarts of the sweep.
        ASSERT_GE (triggers.getInstants().size(), 3u);

        // last begins at the first instant; the loop below moves it to the latest instant at or
        // before sample i.
        auto last = triggers.getInstants().begin();

        for (int i = 0; i < samples.getNumSamples(); ++i)
        {
            juce::AudioBuffer<float> one (samples.getArrayOfWritePointers(), 2, i, 1);
            engine.process (settings, one.getArrayOfWritePointers(), 2, 1);

            while (std::next (last) != triggers.getInstants().end() && *std::next (last) <= i)
                ++last;

            // Before the first trigger, since is -1. The engine's cutoff must match sweptCutoff
            // for that case as well.
            const auto since = *last <= i ? (juce::int64) i - *last : juce::int64 { -1 };
            const auto expected = tovo::render::sweptCutoff (inForce, c.sampleRate, since);
            // The tolerance is relative, 0.1 % of the expected cutoff.
            ASSERT_NEAR (engine.getState().filter.getCutoffFrequency(), expected, expected * 1.0e-3f) << "sample " << i;
        }
    }
}

// Noise through a very resonant sweep: the loudest band of the output lies on
// the drawn path, wherever the sweep is under way.
TEST (Spectrogram, TheOutputsBrightBandFollowsTheSweepPath)
{
    constexpr double rate = 44100.0, period = 2.0;
    const SweepSettings sweep { 150.0f, 4000.0f, 1500.0f };
    // Three periods of 2 s give three bursts, which is why exactly three triggers are required.
    const auto input = noiseBursts ((int) (rate * 3 * period), rate, period);
    const auto output = processDirectly (input, rate, 512, { { "trigger", 0.05f }, { "res", 12.0f }, { "start", sweep.start },
                                                             { "stop", sweep.stop }, { "rate", sweep.rateMs } });

    tovo::render::TriggerFinder triggers (rate, 0.05f);
    triggers.add (input, input.getNumSamples(), 0);
    ASSERT_EQ (triggers.getInstants().size(), 3u);

    const auto trace = traceOf (output, rate, 512);
    const auto samplesPerColumn = (double) output.getNumSamples() / trace.getNumColumns();
    int checked = 0;

    for (int column = 0; column < trace.getNumColumns(); ++column)
    {
        // Takes the column's centre sample. upper_bound finds the first trigger after it, and the
        // one before that is the latest trigger at or before the centre.
        const auto centre = (juce::int64) ((column + 0.5) * samplesPerColumn);
        const auto next = std::upper_bound (triggers.getInstants().begin(), triggers.getInstants().end(), centre);
        if (next == triggers.getInstants().begin())
            continue;

        const auto since = centre - *std::prev (next);

        // Under way: past the first frame's reach and before the sweep rests.
        if (since < (juce::int64) trace.getFrameSize() || (double) since > sweep.rateMs * 0.001 * rate)
            continue;

        const auto path = trace.rowPositionOf (tovo::render::sweptCutoff (sweep, rate, since));
        // The allowed distance is half the number of rows between 1000 and 2000 Hz.
        const auto rowsPerOctave = trace.rowPositionOf (2000.0f) - trace.rowPositionOf (1000.0f);
        EXPECT_NEAR ((float) loudestRow (trace, column), path, 0.5f * rowsPerOctave) << "column " << column;
        ++checked;
    }

    // Over 100 checked columns ensures the skips above have not left the test checking almost
    // nothing.
    EXPECT_GT (checked, 100);
}
