#pragma once

#include "BusLayouts.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>

// Decaying plucks of a bass line: every trigger fires, the sweep runs and the
// gate closes in the tails. Deterministic, so runs compare.
inline float pluckSample (int64_t n, double sampleRate)
{
    const auto t = (double) n / sampleRate;
    const auto period = 0.5;                                // one pluck every 500 ms
    const auto sinceStart = std::fmod (t, period);
    const int note = (int) (t / period) % 4;
    const double frequencies[] { 55.0, 82.41, 73.42, 65.41 };
    const auto envelope = std::exp (-sinceStart * 9.0);
    return (float) (0.8 * envelope * std::sin (2.0 * 3.14159265358979 * frequencies[note] * sinceStart));
}

// All three voices in the mix, so that every part of the engine does its work.
inline void mixInEveryVoice (TovoAudioProcessor& proc)
{
    for (const auto& [id, value] : { std::pair { "oct", 0.4f }, { "sub", 0.6f }, { "sqr", 0.3f } })
        if (auto* p = proc.apvts.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}
