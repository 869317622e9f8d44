#include "PluginProcessor.h"
#include "EnginePasses.h"
#include "StrictUtf8.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
      apvts (*this, nullptr, juce::Identifier ("params"), createLayout())
{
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
    cutoffCeiling = fs * 0.45f;

    resetEngineState();

    for (auto* gain : { &dryGain, &octaveGain, &subGain, &squareGain, &outputGain })
        gain->reset (sampleRate, 0.02);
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

bool TovoAudioProcessor::engineStateIsFinite (const float* lastFiltered, int numChannels) const noexcept
{
    // Every recurrence holds on to a NaN or an infinity once it has one, and
    // a poisoned filter state shows in its last output.
    auto finite = std::isfinite (envelope) && std::isfinite (trackLowpass) && std::isfinite (subVoice)
               && std::isfinite (sweepPhase) && std::isfinite (attackRamp);

    for (int c = 0; c < numChannels; ++c)
        finite = finite && std::isfinite (lastFiltered[c])
                        && std::isfinite (octaveVoice[c]) && std::isfinite (rectPrevious[c]);

    return finite;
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

    filter.setCutoffFrequency (juce::jlimit (20.0f, cutoffCeiling, start * cachedSweepPower));
}

void TovoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    using namespace tovo::engine;

    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    // Never touch filter state that was not prepared, whatever the buffer carries.
    const auto numProcessed = std::min ({ numChannels, 2, filterChannels });

    if (numProcessed == 0)
        return;

    const auto trigger = triggerParam->load();
    const auto attack  = attackParam->load();
    const auto dry     = dryParam->load();
    const auto oct     = octParam->load();
    const auto sub     = subParam->load();
    const auto sqr     = sqrParam->load();
    const auto res     = resParam->load();
    const auto start   = startParam->load();
    const auto stop    = stopParam->load();
    const auto rate    = rateParam->load();
    const auto out     = outParam->load();

    dryGain.setTargetValue (dry);
    octaveGain.setTargetValue (oct);
    subGain.setTargetValue (sub);
    squareGain.setTargetValue (sqr);
    outputGain.setTargetValue (outputGainFor (out));

    filter.setResonance (res);

    const auto fs = (float) sampleRate;
    const auto sweepIncrement = 1.0f / std::max (fs * (rate * 0.001f), 1.0f);
    const auto attackIncrement = 1.0f / std::max (fs * (attack * 0.001f), 1.0f);
    const auto sweepRatio = stop / start;
    const auto rearmLevel = 0.4f * trigger;

    float* const channelData[2] { buffer.getWritePointer (0), numChannels >= 2 ? buffer.getWritePointer (1) : nullptr };

    juce::SmoothedValue<float>* const gains[numGains] { &dryGain, &octaveGain, &subGain, &squareGain, &outputGain };
    float gainFilledWith[numGains];
    std::fill (std::begin (gainFilledWith), std::end (gainFilledWith), std::numeric_limits<float>::quiet_NaN());

    // A voice whose gain is exactly 0 and not moving adds nothing: its term is
    // left out of the mix (its own state still runs).
    const auto isHeard = [] (const juce::SmoothedValue<float>& gain)
    {
        return gain.isSmoothing() || ! juce::exactlyEqual (gain.getTargetValue(), 0.0f);
    };

    // The recurrences stay in registers for the whole block.
    auto envelopeNow = envelope, trackNow = trackLowpass, flipNow = flipFlop, subNow = subVoice;
    auto armed = triggerArmed;
    Ramps ramps (attackRamp, sweepPhase, attackIncrement, sweepIncrement);
    const auto attackCoeff = envAttackCoeff, releaseCoeff = envReleaseCoeff;
    const auto trackingCoeff = trackCoeff, subVoiceCoeff = subCoeff;

    ChunkScratch scratch;
    float lastFiltered[2] {};
    auto highest = Batch (0.0f), lowest = Batch (0.0f); // of the processed output

    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const auto n = std::min (chunkSize, numSamples - offset);
        const auto padded = (n + lanes - 1) / lanes * lanes;

        // Inputs, and their mono sum: with one channel, the sum takes it twice.
        const float* const sources[2] { channelData[0] + offset, (channelData[1] != nullptr ? channelData[1] : channelData[0]) + offset };
        float* const inputs[2] { scratch.input[0] + lanes, scratch.input[1] + lanes };

        for (int c = 0; c < 2; ++c)
            inputs[c][-1] = rectPrevious[c];

        const auto sumToMono = [&] (int i, const Batch& left, const Batch& right)
        {
            const auto m = (left + right) * Batch (0.5f);
            store (scratch.mono + i, m);
            store (scratch.level + i, xsimd::abs (m));
        };

        if (n == chunkSize)
        {
            for (int i = 0; i < chunkSize; i += lanes)
            {
                const auto left = Batch::load_unaligned (sources[0] + i), right = Batch::load_unaligned (sources[1] + i);
                store (inputs[0] + i, left);
                store (inputs[1] + i, right);
                sumToMono (i, left, right);
            }
        }
        else
        {
            for (int c = 0; c < 2; ++c)
            {
                std::copy (sources[c], sources[c] + n, inputs[c]);
                zeroTail (inputs[c], n, padded);
            }

            for (int i = 0; i < padded; i += lanes)
                sumToMono (i, load (inputs[0] + i), load (inputs[1] + i));
        }

        // Level follower, trigger, ramps and zero-crossing tracker, one sample
        // after another. The cutoff follows the sweep at every eighth sample
        // of the block; chunks start on a multiple of eight.
        forEachSampleInGroups (n, [&] (int i)
        {
            const auto level = scratch.level[i];
            const auto envCoeff = level > envelopeNow ? attackCoeff : releaseCoeff;
            envelopeNow = envelopeNow + (level - envelopeNow) * envCoeff;

            if (armed && envelopeNow >= trigger)
            {
                ramps.restart();
                armed = false;
            }
            else if (! armed && envelopeNow < rearmLevel)
            {
                armed = true;
            }

            ramps.advance();

            // The tracker's previous value is the one it had a sample ago,
            // which trackPrevious only records between blocks.
            const auto trackBefore = trackNow;
            trackNow = trackNow + (scratch.mono[i] - trackNow) * trackingCoeff;

            if (trackBefore <= 0.0f && trackNow > 0.0f)
                flipNow = -flipNow;

            scratch.envelope[i] = envelopeNow;
            scratch.flipFlop[i] = flipNow;
            scratch.ramp[i] = ramps.ramp();
        },
        [&] (int group) { scratch.sweep[group] = ramps.sweep(); });

        for (auto* values : { scratch.envelope, scratch.flipFlop, scratch.ramp })
            zeroTail (values, n, padded);

        for (int group = 0; group * cutoffInterval < n; ++group)
        {
            setSweptCutoff (scratch.sweep[group], start, sweepRatio);
            scratch.coefficients[group] = filter.getCoefficients();
        }

        // The gate, and the sub voice: its square's level, then its smoothing.
        for (int i = 0; i < padded; i += lanes)
        {
            const auto envelopeHere = load (scratch.envelope + i);
            const auto slope = (envelopeHere - Batch (0.002f)) * Batch (400.0f);
            const auto gate = xsimd::select (slope < Batch (0.0f), Batch (0.0f), xsimd::min (Batch (1.0f), slope));
            store (scratch.gate + i, gate);
            store (scratch.subTarget + i, load (scratch.flipFlop + i) * envelopeHere * Batch (1.6f) * gate);
        }

        forEachIn<chunkSize> (0, n, [&] (int i)
        {
            subNow = subNow + (scratch.subTarget[i] - subNow) * subVoiceCoeff;
            scratch.sub[i] = subNow;
        });

        zeroTail (scratch.sub, n, padded);

        // Decided before the gains move: a gain that reaches 0 in this chunk
        // is still heard in it.
        const auto octaveHeard = isHeard (octaveGain), subHeard = isHeard (subGain), squareHeard = isHeard (squareGain);

        // The five gains, sample by sample while they glide.
        for (int k = 0; k < numGains; ++k)
        {
            auto& gain = *gains[k];
            auto* values = scratch.gains[k];

            if (gain.isSmoothing())
            {
                for (int i = 0; i < n; ++i)
                    values[i] = gain.getNextValue();

                zeroTail (values, n, padded);
                gainFilledWith[k] = std::numeric_limits<float>::quiet_NaN();
            }
            else if (! juce::exactlyEqual (gain.getTargetValue(), gainFilledWith[k]))
            {
                gainFilledWith[k] = gain.getTargetValue();
                std::fill (values, values + chunkSize, gainFilledWith[k]);
            }
        }

        if (squareHeard)
            for (int i = 0; i < padded; i += lanes)
                store (scratch.square + i, saturatingTanh (Batch (40.0f) * load (scratch.mono + i)) * load (scratch.envelope + i)
                                               * Batch (1.2f) * load (scratch.gate + i));

        // Octave-up voice: the rectified input, its DC blocked.
        const auto rectifiedStep = [&] (int c, int i)
        {
            return xsimd::abs (load (inputs[c] + i)) - xsimd::abs (Batch::load_unaligned (inputs[c] + i - 1));
        };

        for (int c = 0; c < numProcessed; ++c)
            rectPrevious[c] = std::abs (inputs[c][n - 1]);

        if (numProcessed == 1)
        {
            for (int i = 0; i < padded; i += lanes)
                store (scratch.rectifiedStep + i, rectifiedStep (0, i));

            octaveMono (octaveVoice[0], dcPole, scratch.rectifiedStep, scratch.octave, n);
            zeroTail (scratch.octave, n, padded);
        }
        else
        {
            for (int i = 0; i < padded; i += lanes)
            {
                const auto left = rectifiedStep (0, i), right = rectifiedStep (1, i);
                store (scratch.rectifiedStep + 2 * i, xsimd::zip_lo (left, right));
                store (scratch.rectifiedStep + 2 * i + lanes, xsimd::zip_hi (left, right));
            }

            octaveStereo (octaveVoice, dcPole, scratch.rectifiedStep, scratch.octave, n);
            zeroTail (scratch.octave, 2 * n, 2 * padded);
        }

        mixChunk (scratch, numProcessed, padded, octaveHeard, subHeard, squareHeard);

        // The filter, then the soft clip with the fade-in and the output level.
        const auto outputGainAt = [&] (int i) { return load (scratch.ramp + i) * load (scratch.gains[outputIndex] + i); };

        const auto write = [&] (int c, int i, const Batch& output)
        {
            highest = xsimd::max (highest, output);
            lowest = xsimd::min (lowest, output);
            storePartial (channelData[c] + offset + i, output, std::min (lanes, n - i));
        };

        if (numProcessed == 1)
        {
            lastFiltered[0] = filterMono (filter, scratch, scratch.filtered, n);
            zeroTail (scratch.filtered, n, padded);

            for (int i = 0; i < n; i += lanes)
                write (0, i, xsimd::tanh (load (scratch.filtered + i)) * outputGainAt (i));
        }
        else
        {
            filterStereo (filter, scratch, scratch.filtered, n, lastFiltered);
            zeroTail (scratch.filtered, 2 * n, 2 * padded);

            for (int i = 0; i < n; i += lanes)
            {
                const auto clipped = deinterleave (xsimd::tanh (load (scratch.filtered + 2 * i)),
                                                   xsimd::tanh (load (scratch.filtered + 2 * i + lanes)));
                const auto gain = outputGainAt (i);
                write (0, i, clipped.first * gain);
                write (1, i, clipped.second * gain);
            }
        }
    }

    envelope = envelopeNow;
    sweepPhase = ramps.sweep();
    attackRamp = ramps.ramp();
    trackLowpass = trackNow;
    trackPrevious = trackNow;
    flipFlop = flipNow;
    subVoice = subNow;
    triggerArmed = armed;

    for (int k = numProcessed; k < numChannels; ++k)
        buffer.copyFrom (k, 0, buffer, 0, 0, numSamples);

    // The largest magnitude of the processed output; the lanes past the end
    // of a block hold silence.
    alignas (16) float extremes[2 * lanes];
    highest.store_aligned (extremes);
    (-lowest).store_aligned (extremes + lanes);
    const auto peak = *std::max_element (std::begin (extremes), std::end (extremes));

    auto newLevel = std::max (meterLevel.load() * 0.82f, peak);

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
