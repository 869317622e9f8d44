#pragma once

#include "LevelTrigger.h"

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

    /** The engine's own level follower and trigger, run on the input to mark
        trigger instants in the pictures (a host cannot see the engine's). */
    class TriggerFinder
    {
    public:
        TriggerFinder (double sampleRate, float triggerLevel);

        void add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position);

        const std::vector<juce::int64>& getInstants() const { return instants; }

    private:
        engine::FollowerCoefficients coefficients;
        float trigger, rearmLevel;
        engine::LevelTrigger levelTrigger;
        std::vector<juce::int64> instants;
    };

    /** Size of the plot image and the margins around its level area; a trace
        needs one bin per pixel column of that area. */
    constexpr int plotWidth = 1200, plotHeight = 360;
    constexpr int plotLeft = 52, plotRight = 16, plotTop = 34, plotBottom = 30;
    constexpr int plotColumns = plotWidth - plotLeft - plotRight;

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
