#include "PluginProcessor.h"
#include "EnginePasses.h"
#include "StrictUtf8.h"
#include "SweepRules.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    struct ParameterSpec
    {
        const char* id;
        const char* name;
        float minimum, maximum, step, skew, defaultValue;
    };

    // Index order is the order the host sees.
    constexpr ParameterSpec parameterSpecs[] {
        { "trigger", "Trigger",      0.005f, 0.5f,    0.0f, 0.4f,  0.05f   },
        { "attack",  "Attack Delay", 1.0f,   1500.0f, 0.0f, 0.35f, 5.0f    },
        { "dry",     "Signal",       0.0f,   1.0f,    0.0f, 1.0f,  0.8f    },
        { "oct",     "Octave",       0.0f,   1.0f,    0.0f, 1.0f,  0.0f    },
        { "sub",     "Sub Octave",   0.0f,   1.0f,    0.0f, 1.0f,  0.0f    },
        { "sqr",     "Square Wave",  0.0f,   1.0f,    0.0f, 1.0f,  0.0f    },
        { "res",     "Resonance",    0.707f, 12.0f,   0.0f, 0.5f,  2.0f    },
        { "start",   "Start Freq",   60.0f,  8000.0f, 0.0f, 0.3f,  200.0f  },
        { "stop",    "Stop Freq",    60.0f,  8000.0f, 0.0f, 0.3f,  3000.0f },
        { "rate",    "Rate",         20.0f,  4000.0f, 0.0f, 0.35f, 300.0f  },
        { "out",     "Output",       -24.0f, 12.0f,   0.1f, 1.0f,  0.0f    },
    };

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
      apvts (*this, nullptr, juce::Identifier ("params"), createLayout()),
      workspace (std::make_unique<tovo::engine::Workspace>())
{
    workspace->gains.follow ({ &dryGain, &octaveGain, &subGain, &squareGain, &outputGain });

    triggerParam = apvts.getRawParameterValue ("trigger");
    attackParam  = apvts.getRawParameterValue ("attack");
    dryParam     = apvts.getRawParameterValue ("dry");
    octParam     = apvts.getRawParameterValue ("oct");
    subParam     = apvts.getRawParameterValue ("sub");
    sqrParam     = apvts.getRawParameterValue ("sqr");
    resParam     = apvts.getRawParameterValue ("res");
    startParam   = apvts.getRawParameterValue ("start");
    stopParam    = apvts.getRawParameterValue ("stop");
    rateParam    = apvts.getRawParameterValue ("rate");
    outParam     = apvts.getRawParameterValue ("out");
}

TovoAudioProcessor::~TovoAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TovoAudioProcessor::createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& p : parameterSpecs)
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
    sampleRate = newSampleRate;

    filterChannels = std::max (1, getTotalNumOutputChannels());
    filter.prepare (sampleRate);

    const auto fs = (float) sampleRate;
    envAttackCoeff = 1.0f - std::exp (-1.0f / (0.001f * fs));
    envReleaseCoeff = 1.0f - std::exp (-1.0f / (fs * 0.08f));

    // The rest of the per-block constants that depend on the rate alone.
    trackCoeff = 1.0f - std::exp (-3769.9114f / fs);
    subCoeff = 1.0f - std::exp (-7539.8228f / fs);
    dcPole = 1.0f + (-125.66371f / fs);
    cutoffCeiling = tovo::engine::cutoffCeilingFor (fs);

    resetEngineState();

    workspace->gains.reset (sampleRate, 0.02);
}

void TovoAudioProcessor::releaseResources() {}

void TovoAudioProcessor::resetEngineState() noexcept
{
    envelope = 0.0f;
    triggerArmed = true;
    sweepPhase = 1.0f;
    attackRamp = 1.0f;
    trackLowpass = 0.0f;
    trackPrevious = 0.0f;
    flipFlop = 1.0f;
    subVoice = 0.0f;

    for (int c = 0; c < 2; ++c)
    {
        rectPrevious[c] = 0.0f;
        octaveVoice[c] = 0.0f;
    }
}

bool TovoAudioProcessor::engineStateIsFinite (const float (&lastFiltered)[2], int numChannels) const noexcept
{
    // Every recurrence holds on to a NaN or an infinity once it has one, and
    // a poisoned filter state shows in its last output. x - x is 0 for every
    // finite x and NaN for the rest, and one NaN makes the sum NaN.
    auto sum = (envelope - envelope) + (trackLowpass - trackLowpass) + (subVoice - subVoice)
             + (sweepPhase - sweepPhase) + (attackRamp - attackRamp);

    for (int c = 0; c < numChannels; ++c)
        sum += (lastFiltered[c] - lastFiltered[c]) + (octaveVoice[c] - octaveVoice[c])
             + (rectPrevious[c] - rectPrevious[c]);

    return juce::exactlyEqual (sum, 0.0f);
}

float TovoAudioProcessor::outputGainFor (float decibels) noexcept
{
    if (! juce::exactlyEqual (decibels, cachedOutDecibels))
    {
        cachedOutDecibels = decibels;
        cachedOutGain = juce::Decibels::decibelsToGain (decibels);
    }

    return cachedOutGain;
}

void TovoAudioProcessor::setSweptCutoff (float phase, float start, float sweepRatio) noexcept
{
    if (! juce::exactlyEqual (phase, cachedSweepPhase) || ! juce::exactlyEqual (sweepRatio, cachedSweepRatio))
    {
        cachedSweepPhase = phase;
        cachedSweepRatio = sweepRatio;
        cachedSweepPower = std::pow (sweepRatio, phase);
    }

    filter.setCutoffFrequency (tovo::engine::sweptCutoffFor (start, cachedSweepPower, cutoffCeiling));
}

void TovoAudioProcessor::sweepCutoff (const tovo::engine::BlockSettings& block, tovo::engine::Chunk chunk) noexcept
{
    using namespace tovo::engine;
    auto& s = workspace->scratch;

    for (int run = 0; run * cutoffInterval < chunk.length; ++run)
    {
        setSweptCutoff (s.sweep[run], block.start, block.sweepRatio);
        s.coefficients[run] = filter.getCoefficients();
    }
}

void TovoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    using namespace tovo::engine;

    const tovo::simd::ScopedFlushDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // Never touch filter state that was not prepared, whatever the buffer carries.
    const auto numProcessed = std::min (std::min (numChannels, 2), filterChannels);

    if (numProcessed == 0 || numSamples == 0)
        return;

    const auto trigger = triggerParam->load();
    const auto attack  = attackParam->load();
    const auto rate    = rateParam->load();
    const auto start   = startParam->load();
    const auto stop    = stopParam->load();

    auto& gainRuns = workspace->gains;
    gainRuns.glideTo (dryIndex, dryParam->load());
    gainRuns.glideTo (octaveIndex, octParam->load());
    gainRuns.glideTo (subIndex, subParam->load());
    gainRuns.glideTo (squareIndex, sqrParam->load());
    gainRuns.glideTo (outputIndex, outputGainFor (outParam->load()));

    filter.setResonance (resParam->load());

    const auto fs = (float) sampleRate;
    const auto* left = buffer.getReadPointer (0);

    auto& block = workspace->block;
    block = {
        { left, numChannels >= 2 ? buffer.getReadPointer (1) : left },
        { buffer.getWritePointer (0), numProcessed == 2 ? buffer.getWritePointer (1) : nullptr },
        trigger, 0.4f * trigger,
        rampIncrement (fs, attack), rampIncrement (fs, rate),
        start, stop / start,
    };

    auto& output = workspace->output;
    auto& lastFiltered = workspace->lastFiltered;
    output = {};
    lastFiltered[0] = lastFiltered[1] = 0.0f;

    if (numProcessed == 1)
        processChunks<1> (block, numSamples, output, lastFiltered);
    else
        processChunks<2> (block, numSamples, output, lastFiltered);

    trackPrevious = trackLowpass;

    for (int k = numProcessed; k < numChannels; ++k)
        buffer.copyFrom (k, 0, buffer, 0, 0, numSamples);

    auto newLevel = std::max (meterLevel.load() * 0.82f, output.magnitude());

    if (! engineStateIsFinite (lastFiltered, numProcessed))
    {
        // Non-finite input poisoned the recurrences: start afresh so that the
        // next finite block sounds again, instead of waiting for a re-prepare.
        resetEngineState();
        filter.reset();
        newLevel = 0.0f;
    }

    meterLevel.store (newLevel);
}

template <int channels>
void TovoAudioProcessor::processChunks (const tovo::engine::BlockSettings& block, int numSamples,
                                        tovo::simd::Extremes& output, float (&lastFiltered)[2]) noexcept
{
    for (int offset = 0; offset < numSamples; offset += tovo::engine::chunkSize)
        processChunk<channels> (block, tovo::engine::Chunk (offset, numSamples), output, lastFiltered);
}

template <int channels>
void TovoAudioProcessor::processChunk (const tovo::engine::BlockSettings& block, tovo::engine::Chunk chunk,
                                       tovo::simd::Extremes& output, float (&lastFiltered)[2]) noexcept
{
    using namespace tovo::engine;
    auto& s = workspace->scratch;
    auto& gainRuns = workspace->gains;

    readInput<channels> (s, chunk, block);
    detect (s, chunk, block, { envAttackCoeff, envReleaseCoeff, trackCoeff },
            { envelope, triggerArmed, attackRamp, sweepPhase, trackLowpass, flipFlop });
    sweepCutoff (block, chunk);
    gateAndSubVoice (s, chunk, subVoice, subCoeff);
    const auto& gains = gainRuns.next (chunk);

    if (gains.heard.square)
        squareVoice (s, chunk);

    octaveUp<channels> (s, chunk, octaveVoice, rectPrevious, dcPole);
    mix<channels> (s, gains, chunk);
    filterChunk<channels> (s, chunk, filter, lastFiltered);
    writeOutput<channels> (s, gains, chunk, block, output);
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

    for (const auto& p : parameterSpecs)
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
