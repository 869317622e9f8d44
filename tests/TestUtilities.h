#pragma once

#include "BusLayouts.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

inline float parameterValue (TovoAudioProcessor& p, const juce::String& id);

/** The engine settings a processor's parameters hold: what its processBlock
    hands its engine, every value as the host's changes left it. */
inline tovo::EngineSettings settingsOf (TovoAudioProcessor& p)
{
    tovo::EngineSettings settings;

    for (int i = 0; i < tovo::numParameters; ++i)
        settings[(tovo::Parameter) i] = parameterValue (p, tovo::parameterTable[i].id);

    return settings;
}

inline void setParameter (TovoAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    jassert (param != nullptr);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float parameterValue (TovoAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}
