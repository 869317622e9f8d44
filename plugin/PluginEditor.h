#pragma once

#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** The editor's look: the framework's dark scheme with three colours changed
    and flat, three-rectangle linear sliders. */
class TovoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TovoLookAndFeel();
    ~TovoLookAndFeel() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovoLookAndFeel)
};

//==============================================================================
/** A vertical output-level bar over a 60 dB span, red near full scale. */
class TovoMeter : public juce::Component
{
public:
    TovoMeter() = default;
    ~TovoMeter() override;

    void paint (juce::Graphics&) override;

    /** Linear amplitude to show; 1.0 is full scale. */
    float level = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovoMeter)
};

//==============================================================================
class TovoAudioProcessorEditor : public juce::AudioProcessorEditor,
                                 public juce::Timer
{
public:
    explicit TovoAudioProcessorEditor (TovoAudioProcessor&);
    ~TovoAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** A vertical slider with its caption, bound to one parameter. */
    struct Fader
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    void setupFader (Fader& fader, const juce::String& parameterID, const juce::String& caption);

private:
    friend struct TovoEditorProbe;

    TovoAudioProcessor& audioProcessor;

    TovoLookAndFeel editorLookAndFeel;
    TovoMeter meter;
    juce::Label levelLabel;

    Fader triggerFader, attackFader, dryFader, octFader, subFader, sqrFader,
          resFader, startFader, stopFader, rateFader, outFader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovoAudioProcessorEditor)
};
