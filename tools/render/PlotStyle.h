#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

/** What the level plot and the spectrogram share, so that they read as one set. */
namespace tovo::render::plotStyle
{
    const juce::Colour background { 0xff101010 }, textColour { 0xffaaaaaa }, triggerColour { 0xffffb000 };

    /** A round step in seconds for time labels, about one per 100 pixels. */
    inline double timeGridStep (double seconds, float widthInPixels)
    {
        const auto wanted = seconds / std::max (1.0, (double) widthInPixels / 100.0);

        for (const auto step : { 0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0 })
            if (step >= wanted)
                return step;

        return 600.0;
    }

    /** A time label on a grid of the given step, with as many decimals as the step needs. */
    inline juce::String timeLabel (double seconds, double step)
    {
        return juce::String (seconds, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)) + " s";
    }

    /** A trigger's mark: a small triangle pointing down at (x, tip). */
    inline void fillTriggerMark (juce::Graphics& g, float x, float tip)
    {
        juce::Path mark;
        mark.addTriangle (x - 4.0f, tip - 6.0f, x + 4.0f, tip - 6.0f, x, tip);
        g.fillPath (mark);
    }
}
