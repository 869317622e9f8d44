#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace tovo::render
{
    /** The sweep's parameters, in their own units. */
    struct SweepSettings
    {
        float start = 200.0f, stop = 3000.0f, rateMs = 300.0f;
    };

    /** The cutoff the engine sets, samplesSinceTrigger after the sample of the
        last trigger (negative: no trigger yet, so the sweep rests at stop).
        The sweep's position already holds one step on the trigger's sample. */
    float sweptCutoff (const SweepSettings& sweep, double sampleRate, juce::int64 samplesSinceTrigger);

    //==============================================================================
    /** Short-time spectra of a stream (the mean of its channels), gathered block
        by block into a fixed grid: columns in time, rows in frequency on a log
        scale from 20 Hz to the Nyquist frequency. It keeps the grid and one
        frame of samples, whatever the length of the file.

        Frames are Hann-windowed, about 80 ms long (a power of two at the file's
        rate) and at most a quarter of a frame apart; a column is the mean power
        of the frames centred in it, and always has at least one. A row is the
        strongest bin within it, or the power between the two bins around its
        centre where the bins are wider than the rows. */
    class SpectrogramTrace
    {
    public:
        SpectrogramTrace (double sampleRate, juce::int64 totalSamples, int numColumns, int numRows);
        ~SpectrogramTrace();
        SpectrogramTrace (SpectrogramTrace&&) noexcept;

        /** Takes samples [position, position + numSamples) of the stream. */
        void add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position);

        /** Completes the frames that reach past the last sample (silence follows it). */
        void finish();

        /** dB relative to a full-scale sine; rows count from the bottom. */
        float levelAt (int columnIndex, int row) const { return levels[(size_t) (columnIndex * rows + row)]; }

        int getNumColumns() const { return columns; }
        int getNumRows() const    { return rows; }
        int getFrameSize() const  { return frameSize; }

        static constexpr float lowestFrequency = 20.0f;

        /** The level of a cell with no sound at all. */
        static constexpr float silence = -200.0f;

        /** The frequency at a height in rows (0 the bottom edge, getNumRows() the top), and back. */
        float frequencyAt (float rowPosition) const;
        float rowPositionOf (float frequency) const;

    private:
        struct RowBins { int first, last; float weight; }; // last < first: between bins first and first + 1

        void push (float sample);
        void planColumn();
        juce::int64 endOfFrame() const; // one past the last sample of the next frame
        void analyseFrame();
        void completeColumn();

        class RealFft;

        int columns, rows, frameSize;
        juce::int64 total;
        float nyquist, binWidth;
        std::unique_ptr<RealFft> fft;
        std::vector<float> window, ring, power, columnSum, levels;
        std::vector<RowBins> rowBins;

        juce::int64 pushed = 0, nextFrameEnd = 0;
        int column = 0, frameInColumn = 0, framesInColumn = 1;
        juce::int64 columnStart = 0, columnLength = 0;
    };

    //==============================================================================
    /** Size of the spectrogram image and the margins around its two panels; a
        trace needs spectrogramColumns columns and spectrogramRows rows. */
    constexpr int spectrogramWidth = 1200, spectrogramHeight = 680;
    constexpr int spectrogramLeft = 64, spectrogramRight = 84, spectrogramTop = 40, spectrogramBottom = 34, spectrogramGap = 28;
    constexpr int spectrogramColumns = spectrogramWidth - spectrogramLeft - spectrogramRight;
    constexpr int spectrogramRows = (spectrogramHeight - spectrogramTop - spectrogramBottom - spectrogramGap) / 2;

    struct SpectrogramData
    {
        const SpectrogramTrace* input = nullptr;
        const SpectrogramTrace* output = nullptr;
        juce::int64 totalSamples = 0;
        double sampleRate = 44100.0;
        int numChannels = 1;
        std::vector<juce::int64> triggers; // sample positions
        SweepSettings sweep;
        juce::String title;
    };

    /** Input above, output below, on one time axis; level in dB as colour
        (-90 to 0 dBFS, with its scale), the triggers marked and the cutoff's
        path drawn over the output. */
    juce::Image drawSpectrogram (const SpectrogramData& data);
}
