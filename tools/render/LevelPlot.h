#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace tovo::render
{
    /** What a level plot shows: the input, the output and the trigger instants. */
    struct LevelPlotData
    {
        const juce::AudioBuffer<float>* input = nullptr;
        const juce::AudioBuffer<float>* output = nullptr;
        double sampleRate = 44100.0;
        std::vector<juce::int64> triggers; // sample positions
        juce::String title;
    };

    /** Peak level over time in dB (-60 to +12), input as a grey area, output as
        a red line, triggers as amber marks. */
    juce::Image drawLevelPlot (const LevelPlotData& data, int width = 1200, int height = 360);
}
