#pragma once

#include "PluginProcessor.h"

/** Mono in and out for 1 channel, stereo for 2: the two layouts the plug-in
    takes. Shared by the tests and the benchmarks. */
inline void useChannels (TovoAudioProcessor& p, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
}
