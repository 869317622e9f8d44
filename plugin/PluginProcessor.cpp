#include "PluginProcessor.h"
#include "ParameterTable.h"
#include "StrictUtf8.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
    const juce::Identifier valueProperty { "value" };
    const juce::Identifier idProperty { "id" };

    /** The framework's XML reader can step past the end of text that is not
        valid UTF-8 and read out of bounds. Checks the text of a state block
        exactly as getXmlFromBinary would take it; other framing faults are
        left for it to refuse. */
    bool stateTextIsValidUtf8 (const void* data, int sizeInBytes) noexcept
    {
        if (sizeInBytes <= 8)
            return true;

        const auto* bytes = static_cast<const juce::uint8*> (data);
        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (length <= 0)
            return true;

        return tovo::isStrictUtf8 (bytes + 8, std::min (length, sizeInBytes - 8));
    }

    /** The framework's XML reader accepts an attribute given twice, and the tree
        then holds both: a parameter binds to the first, a save writes the last.
        Keep only the first, so that what is saved is what was restored. */
    void dropRepeatedProperties (juce::ValueTree tree)
    {
        juce::NamedValueSet firstOccurrences;

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);

            if (! firstOccurrences.contains (name))
                firstOccurrences.set (name, tree[name]);
        }

        if (firstOccurrences.size() != tree.getNumProperties())
        {
            tree.removeAllProperties (nullptr);

            for (const auto& property : firstOccurrences)
                tree.setProperty (property.name, property.value, nullptr);
        }

        for (auto child : tree)
            dropRepeatedProperties (child);
    }
}

//==============================================================================
TovoAudioProcessor::TovoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, juce::Identifier ("params"), createLayout())
{
    using tovo::Parameter;
    const auto rawValue = [this] (Parameter p) { return apvts.getRawParameterValue (tovo::idOf (p)); };

    triggerParam = rawValue (Parameter::trigger);
    attackParam  = rawValue (Parameter::attack);
    dryParam     = rawValue (Parameter::dry);
    octParam     = rawValue (Parameter::oct);
    subParam     = rawValue (Parameter::sub);
    sqrParam     = rawValue (Parameter::sqr);
    resParam     = rawValue (Parameter::res);
    startParam   = rawValue (Parameter::start);
    stopParam    = rawValue (Parameter::stop);
    rateParam    = rawValue (Parameter::rate);
    outParam     = rawValue (Parameter::out);
}

TovoAudioProcessor::~TovoAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TovoAudioProcessor::createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& p : tovo::parameterTable)
        parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { p.id, 0 },
            p.name,
            juce::NormalisableRange<float> (p.minimum, p.maximum, p.step, p.skew),
            p.defaultValue));

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
const juce::String TovoAudioProcessor::getName() const     { return "tovo"; }
double TovoAudioProcessor::getTailLengthSeconds() const     { return 0.0; }
bool TovoAudioProcessor::acceptsMidi() const                { return false; }
bool TovoAudioProcessor::producesMidi() const               { return false; }
bool TovoAudioProcessor::isMidiEffect() const               { return false; }

juce::AudioProcessorEditor* TovoAudioProcessor::createEditor() { return new TovoAudioProcessorEditor (*this); }
bool TovoAudioProcessor::hasEditor() const                     { return true; }

int TovoAudioProcessor::getNumPrograms()                                { return 1; }
int TovoAudioProcessor::getCurrentProgram()                             { return 0; }
void TovoAudioProcessor::setCurrentProgram (int)                        {}
const juce::String TovoAudioProcessor::getProgramName (int)             { return {}; }
void TovoAudioProcessor::changeProgramName (int, const juce::String&)   {}

bool TovoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input != output)
        return false;

    if (input == juce::AudioChannelSet::mono())
        return true;

    return input == juce::AudioChannelSet::stereo();
}

//==============================================================================
void TovoAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    engine.prepare (newSampleRate, getTotalNumOutputChannels());
}

void TovoAudioProcessor::releaseResources() {}

void TovoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    using tovo::Parameter;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto numProcessed = engine.channelsProcessed (numChannels);

    if (numProcessed <= 0 || numSamples <= 0)
        return;

    // Each parameter read once, in its own units.
    tovo::EngineSettings settings;
    settings[Parameter::trigger] = triggerParam->load();
    settings[Parameter::attack]  = attackParam->load();
    settings[Parameter::dry]     = dryParam->load();
    settings[Parameter::oct]     = octParam->load();
    settings[Parameter::sub]     = subParam->load();
    settings[Parameter::sqr]     = sqrParam->load();
    settings[Parameter::res]     = resParam->load();
    settings[Parameter::start]   = startParam->load();
    settings[Parameter::stop]    = stopParam->load();
    settings[Parameter::rate]    = rateParam->load();
    settings[Parameter::out]     = outParam->load();

    meterLevel.store (engine.process (settings, buffer.getArrayOfWritePointers(), numChannels, numSamples));

    for (int k = numProcessed; k < numChannels; ++k)
        buffer.copyFrom (k, 0, buffer, 0, 0, numSamples);
}

//==============================================================================
void TovoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // The framework only writes values that changed since the last flush, so a
    // child rebuilt by a restore could be saved without its value. Write every
    // parameter's current value into the copy.
    for (auto child : state)
        if (auto* value = apvts.getRawParameterValue (child[idProperty].toString()))
            child.setProperty (valueProperty, value->load(), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TovoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || ! stateTextIsValidUtf8 (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto state = juce::ValueTree::fromXml (*xml);

    if (! state.isValid())
        return;

    dropRepeatedProperties (state);

    juce::StringArray restoredIds;

    for (auto child : state)
    {
        const auto id = child[idProperty].toString();

        if (apvts.getParameter (id) == nullptr)
            continue;

        restoredIds.addIfNotAlreadyThere (id);

        // A damaged file may carry "nan"; treat it like a missing value rather
        // than letting it silence the engine.
        if (child.hasProperty (valueProperty) && std::isnan ((float) child[valueProperty]))
            child.removeProperty (valueProperty, nullptr);
    }

    // A parameter the document lacks keeps its current value. Left to itself
    // the framework would give it a bare child and reset it to its default.
    juce::StringArray missingIds;

    for (const auto& p : tovo::parameterTable)
        if (! restoredIds.contains (p.id))
            missingIds.add (p.id);

    missingIds.sort (false);

    for (const auto& id : missingIds)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, apvts.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }

    apvts.replaceState (state);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovoAudioProcessor();
}
