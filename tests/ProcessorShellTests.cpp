/*
 * Tests of TovoAudioProcessor's host-facing side. They cover the parameter list against a fixed
 * table in the processor's own order, the output parameter's 0.1 dB grid, and which bus layouts
 * are accepted. They also cover the fixed answers given to hosts and that instances from the
 * plugin factory share no parameters or engine state. Values are read through the processor's
 * parameter tree and the shared helpers setParameter and parameterValue.
 */
#include "TestUtilities.h"

#include <cmath>

namespace
{
    struct ParameterRow
    {
        const char* id;
        const char* name;
        // A step of 0 means continuous. The skew follows JUCE's rule value = min + (max − min) ·
        // proportion^(1/skew), so a skew below 1 gives the low end more travel.
        float minimum, maximum, step, skew, defaultValue;
        double normalisedDefault; // as a host reads it, 4 places
        double midTravelValue;    // value at normalised 0.5
    };

    // Worked mid-travel value for trigger: 0.005 + 0.495 · 0.5^(1/0.4) = 0.005 + 0.495 · 0.1768 ≈
    // 0.0925.
    const ParameterRow parameterTable[] {
        { "trigger", "Trigger",      0.005f, 0.5f,    0.0f, 0.4f,  0.05f,   0.3832, 0.0925  },
        { "attack",  "Attack Delay", 1.0f,   1500.0f, 0.0f, 0.35f, 5.0f,    0.1257, 207.88  },
        { "dry",     "Signal",       0.0f,   1.0f,    0.0f, 1.0f,  0.8f,    0.8,    0.5     },
        { "oct",     "Octave",       0.0f,   1.0f,    0.0f, 1.0f,  0.0f,    0.0,    0.5     },
        { "sub",     "Sub Octave",   0.0f,   1.0f,    0.0f, 1.0f,  0.0f,    0.0,    0.5     },
        { "sqr",     "Square Wave",  0.0f,   1.0f,    0.0f, 1.0f,  0.0f,    0.0,    0.5     },
        { "res",     "Resonance",    0.707f, 12.0f,   0.0f, 0.5f,  2.0f,    0.3384, 3.53025 },
        { "start",   "Start Freq",   60.0f,  8000.0f, 0.0f, 0.3f,  200.0f,  0.2978, 847.75  },
        { "stop",    "Stop Freq",    60.0f,  8000.0f, 0.0f, 0.3f,  3000.0f, 0.7423, 847.75  },
        { "rate",    "Rate",         20.0f,  4000.0f, 0.0f, 0.35f, 300.0f,  0.3950, 569.28  },
        { "out",     "Output",       -24.0f, 12.0f,   0.1f, 1.0f,  0.0f,    0.6667, -6.0    },
    };

    double decimalsOf (double v)
    {
        // Tolerance of the rounded figures in the table.
        const auto text = juce::String (v);
        const auto dot = text.indexOfChar ('.');
        // Half a unit in the last printed decimal: 0.0925 gives 0.00005, and 207.88 gives 0.005. A
        // value printed with no decimal point gives 0.5.
        return dot < 0 ? 0.5 : 0.5 * std::pow (10.0, -(text.length() - dot - 1));
    }
}

TEST (ParameterSet, MatchesTheTableInOrder)
{
    TovoAudioProcessor proc;
    const auto& params = proc.getParameters();
    ASSERT_EQ (params.size(), (int) std::size (parameterTable));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);

        // Every parameter must be a float parameter; a failure here stops only this iteration's
        // checks.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.step);
        EXPECT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_EQ (p->get(), row.defaultValue);

        // Within half a unit in the fourth decimal place, the precision of the table's column.
        EXPECT_NEAR (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue(), row.normalisedDefault, 0.00005);
        EXPECT_NEAR (p->convertFrom0to1 (0.5f), row.midTravelValue, decimalsOf (row.midTravelValue));

        // The raw-value pointer the engine reads is this parameter's own value.
        EXPECT_NEAR (proc.apvts.getRawParameterValue (row.id)->load(), row.defaultValue, std::abs (row.defaultValue) * 1.0e-5f);
    }
}

TEST (ParameterSet, OutputSnapsToItsTenthOfADecibelGrid)
{
    TovoAudioProcessor proc;
    auto* out = proc.apvts.getParameter ("out");

    // Each request rounds to the nearest tenth: −5.96 gives −6.0, −5.94 gives −5.9, 3.33 gives
    // 3.3. The ends −24 and 12 are reached from just inside them.
    const std::pair<float, float> cases[] { { -5.96f, -6.0f }, { -5.94f, -5.9f }, { 11.97f, 12.0f },
                                            { -23.96f, -24.0f }, { 0.04f, 0.0f }, { 3.33f, 3.3f } };

    for (const auto& [requested, expected] : cases)
    {
        out->setValueNotifyingHost (out->convertTo0to1 (requested));
        // 1e-4 allows for a tenth of a decibel not being exact in float.
        EXPECT_NEAR (parameterValue (proc, "out"), expected, 1.0e-4f) << requested;
    }
}

TEST (ProcessorShell, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    TovoAudioProcessor proc;

    // hasInput or hasOutput set to false leaves that bus list empty, which is not the same case as
    // a bus holding a disabled set.
    struct Case { Set in, out; bool hasInput, hasOutput, accepted; const char* what; };
    const Case cases[] {
        { Set::mono(), Set::mono(), true, true, true, "mono to mono" },
        { Set::stereo(), Set::stereo(), true, true, true, "stereo to stereo" },
        { Set::mono(), Set::stereo(), true, true, false, "mono to stereo" },
        { Set::stereo(), Set::mono(), true, true, false, "stereo to mono" },
        { Set::disabled(), Set::stereo(), true, true, false, "disabled input" },
        { Set::disabled(), Set::disabled(), true, true, false, "both disabled" },
        { Set::create5point1(), Set::create5point1(), true, true, false, "5.1" },
        { Set::quadraphonic(), Set::quadraphonic(), true, true, false, "quad" },
        { {}, Set::stereo(), false, true, false, "no input bus" },
        { Set::stereo(), {}, true, false, false, "no output bus" },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.hasInput)  layout.inputBuses.add (c.in);
        if (c.hasOutput) layout.outputBuses.add (c.out);
        EXPECT_EQ (proc.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }

    // A rejected layout leaves the current one in place.
    juce::AudioProcessor::BusesLayout wide;
    wide.inputBuses.add (Set::create5point1());
    wide.outputBuses.add (Set::create5point1());
    EXPECT_FALSE (proc.setBusesLayout (wide));
    // Still the default stereo input.
    EXPECT_EQ (proc.getTotalNumInputChannels(), 2);
}

TEST (ProcessorShell, StartsStereoWithNamedBuses)
{
    TovoAudioProcessor proc;
    ASSERT_EQ (proc.getBusCount (true), 1);
    ASSERT_EQ (proc.getBusCount (false), 1);
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (proc.getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (proc.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (proc.getBus (false, 0)->isEnabledByDefault());
}

TEST (ProcessorShell, GivesTheFixedAnswers)
{
    TovoAudioProcessor proc;
    EXPECT_EQ (proc.getName(), "tovo");
    EXPECT_EQ (proc.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_FALSE (proc.supportsDoublePrecisionProcessing());
    EXPECT_EQ (proc.getBypassParameter(), nullptr);
    EXPECT_EQ (proc.getLatencySamples(), 0);

    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_EQ (proc.getProgramName (0), "");
    // Only program 0 exists: the change of program and the rename are both ignored.
    proc.setCurrentProgram (5);
    proc.changeProgramName (0, "renamed");
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_EQ (proc.getProgramName (0), "");
}

TEST (ProcessorShell, FactoryBuildsIndependentInstances)
{
    std::unique_ptr<juce::AudioProcessor> a (createPluginFilter());
    std::unique_ptr<juce::AudioProcessor> b (createPluginFilter());
    auto& first = dynamic_cast<TovoAudioProcessor&> (*a);
    auto& second = dynamic_cast<TovoAudioProcessor&> (*b);

    setParameter (first, "start", 1234.0f);
    EXPECT_NEAR (parameterValue (first, "start"), 1234.0f, 0.01f);
    // The second instance keeps the 200 Hz default.
    EXPECT_NEAR (parameterValue (second, "start"), 200.0f, 0.001f);

    // Processing one leaves the other's meter and engine untouched.
    first.prepareToPlay (48000.0, 64);
    second.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> loud (2, 64);
    for (int i = 0; i < 64; ++i)
        loud.setSample (0, i, 0.9f), loud.setSample (1, i, 0.9f);
    juce::MidiBuffer midi;
    // A copy of the input, taken before first processes loud in place.
    juce::AudioBuffer<float> again (loud);
    first.processBlock (loud, midi);
    EXPECT_GT (first.meterLevel.load(), 0.0f);
    EXPECT_EQ (second.meterLevel.load(), 0.0f);

    // The other then sounds as a fresh instance does, from its own settings.
    setParameter (second, "start", 1234.0f);
    second.processBlock (again, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (again.getSample (c, i), loud.getSample (c, i)) << c << " at " << i;
}
