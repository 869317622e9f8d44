#pragma once

#include "BusLayouts.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

// Reaches the processor's private engine state from the tests.
struct TovoProcessorProbe
{
    explicit TovoProcessorProbe (TovoAudioProcessor& p) : proc (p) {}

    float envelope() const        { return proc.envelope; }
    bool triggerArmed() const     { return proc.triggerArmed; }
    float attackRamp() const      { return proc.attackRamp; }
    float octaveVoice (int c) const { return proc.octaveVoice[c]; }
    float sweepPhase() const      { return proc.sweepPhase; }
    float flipFlop() const        { return proc.flipFlop; }
    float subVoice() const        { return proc.subVoice; }
    float trackLowpass() const    { return proc.trackLowpass; }
    const juce::SmoothedValue<float>& outputGain() const { return proc.outputGain; }
    const juce::SmoothedValue<float>& dryGain() const    { return proc.dryGain; }
    float cutoff() const          { return proc.filter.getCutoffFrequency(); }

    TovoAudioProcessor& proc;
};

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
