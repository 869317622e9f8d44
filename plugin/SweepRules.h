#pragma once

#include "SoundConstants.h"

#include <juce_core/juce_core.h>

#include <algorithm>

/** How the engine's ramps and its cutoff sweep move, for the engine and for
    anything that draws what it does (tovo-render's spectrogram). */
namespace tovo::engine
{
    /** The step per sample of a ramp that climbs from 0 to 1 in the given
        time: at least one sample, so never more than 1. */
    inline float rampIncrement (float sampleRate, float milliseconds) noexcept
    {
        return 1.0f / std::max (sampleRate * (milliseconds * 0.001f), 1.0f);
    }

    /** The highest cutoff the sweep reaches at a sample rate. */
    inline float cutoffCeilingFor (float sampleRate) noexcept
    {
        return sampleRate * sound::cutoffCeilingFraction;
    }

    /** The cutoff where the sweep has raised (stop / start) to its position:
        start times that power, kept within the lowest cutoff and the ceiling. */
    inline float sweptCutoffFor (float start, float sweepPower, float ceiling) noexcept
    {
        return juce::jlimit (sound::lowestCutoffHz, ceiling, start * sweepPower);
    }
}
