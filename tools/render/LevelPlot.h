#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tovo::render
{
    /** Peak magnitude of a stream in equal time bins, gathered block by block
        so that no file has to be held in memory. */
    class PeakTrace
    {
    public:
        PeakTrace (int numBins, juce::int64 totalSamples);

        /** Takes samples [position, position + numSamples) of the stream. */
        void add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position);

        const std::vector<float>& getPeaks() const { return peaks; }

    private:
        std::vector<float> peaks;
        juce::int64 total;
    };

    /** Size of the plot image, and the number of bins a trace needs: one per pixel column. */
    constexpr int plotWidth = 1200, plotHeight = 360, plotColumns = plotWidth - 52 - 16;

    struct LevelPlotData
    {
        const PeakTrace* input = nullptr;
        const PeakTrace* output = nullptr;
        juce::int64 totalSamples = 0;
        double sampleRate = 44100.0;
        std::vector<juce::int64> triggers; // sample positions
        juce::String title;
    };

    /** Peak level over time in dB (-60 to +12): the input as a grey area, the
        output as a red line, triggers as amber marks. */
    juce::Image drawLevelPlot (const LevelPlotData& data);
}
