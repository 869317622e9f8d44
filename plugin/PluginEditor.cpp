/*
 * Builds tovo's editor window. TovoLookAndFeel draws each vertical slider as a dark track, a
 * filled part below the thumb and a white thumb bar. TovoMeter turns a linear level into a bar
 * over -60 to 0 dB. The editor makes eleven faders, each bound by parameter ID to the processor's
 * value tree, places them in fixed columns, and copies the processor's meter level into the meter
 * 30 times a second.
 */
#include "PluginEditor.h"

#include <cmath>

namespace
{
    juce::Font boldFont (float height)
    {
        return juce::Font (juce::FontOptions ("Helvetica Neue", "Bold", height));
    }

    // Shared by every column in resized: sliders span y 70 to 270, and captions sit 8 px below at
    // 278.
    constexpr int sliderTop = 70, sliderWidth = 70, sliderHeight = 200;
    constexpr int captionTop = 278, captionHeight = 16;
}

//==============================================================================
TovoLookAndFeel::TovoLookAndFeel()
{
    setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, juce::Colour (0xffaaaaaa));
}

TovoLookAndFeel::~TovoLookAndFeel() = default;

void TovoLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float, float,
                                        juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    // Track and fill are 3 px wide, centred on this x.
    const auto cx = fx + fw * 0.5f;

    g.setColour (juce::Colour (0xff2a2a2a));
    g.fillRect (juce::Rectangle<float> (cx - 1.5f, fy, 3.0f, fh));

    g.setColour (slider.isMouseOverOrDragging() ? juce::Colour (0xffee3333) : juce::Colour (0xff777777));
    // Fills from the thumb down to the bottom edge, so the lit length shows the value; it turns
    // red while the mouse is over the slider or dragging it.
    g.fillRect (juce::Rectangle<float> (cx - 1.5f, sliderPos, 3.0f, (fy + fh) - sliderPos));

    g.setColour (juce::Colours::white);
    // The thumb is 22 by 4 px, centred on both the track and sliderPos.
    g.fillRect (juce::Rectangle<float> (cx - 11.0f, sliderPos - 2.0f, 22.0f, 4.0f));
}

//==============================================================================
TovoMeter::~TovoMeter() = default;

void TovoMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (juce::Colour (0xff1a1a1a));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));

    // NaN fails "level > 0" and so lands on the floor.
    const auto dB = level > 0.0f ? std::max (20.0f * std::log10 (level), -60.0f) : -60.0f;
    // Maps -60 dB to 0 and 0 dB to 1. For example, level 0.1 gives -20 dB, so proportion
    // (−20+60)/60 ≈ 0.67 of the height; levels above 1 clip to a full bar.
    const auto proportion = juce::jlimit (0.0f, 1.0f, (dB + 60.0f) / 60.0f);

    // 0.99 is about -0.09 dB, so red marks output at or near full scale.
    g.setColour (level >= 0.99f ? juce::Colour (0xffee3333) : juce::Colours::white);
    const auto bar = proportion * h;
    g.fillRect (juce::Rectangle<float> (0.0f, h - bar, w, bar));
}

//==============================================================================
TovoAudioProcessorEditor::TovoAudioProcessorEditor (TovoAudioProcessor& p)
    : AudioProcessorEditor (&p), audioProcessor (p)
{
    // Children without their own look take the editor's, so every fader is drawn by
    // drawLinearSlider.
    setLookAndFeel (&editorLookAndFeel);

    using tovo::Parameter, tovo::idOf;
    setupFader (triggerFader, idOf (Parameter::trigger), "TRIGGER");
    setupFader (attackFader,  idOf (Parameter::attack),  "ATTACK");
    setupFader (dryFader,     idOf (Parameter::dry),     "SIGNAL");
    setupFader (octFader,     idOf (Parameter::oct),     "OCTAVE");
    setupFader (subFader,     idOf (Parameter::sub),     "SUB");
    setupFader (sqrFader,     idOf (Parameter::sqr),     "SQUARE");
    setupFader (resFader,     idOf (Parameter::res),     "RES");
    setupFader (startFader,   idOf (Parameter::start),   "START");
    setupFader (stopFader,    idOf (Parameter::stop),    "STOP");
    setupFader (rateFader,    idOf (Parameter::rate),    "RATE");
    setupFader (outFader,     idOf (Parameter::out),     "OUT");

    addAndMakeVisible (meter);

    levelLabel.setText ("LEVEL", juce::dontSendNotification);
    levelLabel.setJustificationType (juce::Justification::centred);
    levelLabel.setFont (boldFont (11.0f));
    addAndMakeVisible (levelLabel);

    startTimerHz (30);
    // setSize lays out the faders through resized, so it comes after they are all set up.
    setSize (908, 340);
}

TovoAudioProcessorEditor::~TovoAudioProcessorEditor()
{
    stopTimer();
    // The look-and-feel is a member destroyed after this body; detaching it first means no
    // component still refers to it when it goes.
    setLookAndFeel (nullptr);
}

void TovoAudioProcessorEditor::setupFader (Fader& fader, const juce::String& parameterID, const juce::String& caption)
{
    fader.slider.setSliderStyle (juce::Slider::LinearVertical);
    fader.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Shows the value in a bubble, parented to the editor, while dragging and for 2000 ms after.
    fader.slider.setPopupDisplayEnabled (true, true, this, 2000);
    addAndMakeVisible (fader.slider);

    fader.label.setText (caption, juce::dontSendNotification);
    fader.label.setJustificationType (juce::Justification::centred);
    fader.label.setFont (boldFont (11.0f));
    addAndMakeVisible (fader.label);

    // The attachment sets the slider's range and value from the parameter and keeps the two in
    // step both ways; it is declared after slider in Fader, so it is destroyed first.
    fader.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        audioProcessor.apvts, parameterID, fader.slider);
}

void TovoAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    g.setColour (juce::Colours::white);
    g.setFont (boldFont (26.0f));
    g.drawText ("tovo", juce::Rectangle<float> (24.0f, 18.0f, 200.0f, 30.0f), juce::Justification::left, true);

    g.setColour (juce::Colour (0xff555555));
    g.setFont (boldFont (10.0f));
    g.drawText ("BETA 0.1", juce::Rectangle<float> (102.0f, 26.0f, 100.0f, 16.0f), juce::Justification::left, true);
    // The box ends 24 px from the right edge, mirroring the title's 24 px left margin.
    g.drawText ("PELLACORVINE", juce::Rectangle<float> ((float) (getWidth() - 140), 26.0f, 116.0f, 16.0f),
                juce::Justification::right, true);

    g.setColour (juce::Colour (0xff222222));
    // Dividers between the four groups: trigger/attack end at 164 and dry starts at 182, so 173
    // sits midway; 769 sits between rate (ends 760) and out (starts 778).
    for (const auto x : { 173, 471, 769 })
        g.fillRect (x, 70, 1, 230);
}

void TovoAudioProcessorEditor::resized()
{
    // Each x is a column's left edge. Columns within a group touch, being 70 px apart and 70 px
    // wide, and groups are 18 px apart.
    const std::pair<Fader*, int> columns[] {
        { &triggerFader, 24 }, { &attackFader, 94 },
        { &dryFader, 182 }, { &octFader, 252 }, { &subFader, 322 }, { &sqrFader, 392 },
        { &resFader, 480 }, { &startFader, 550 }, { &stopFader, 620 }, { &rateFader, 690 },
        { &outFader, 778 },
    };

    for (const auto& [fader, x] : columns)
    {
        fader->slider.setBounds (x, sliderTop, sliderWidth, sliderHeight);
        fader->label.setBounds (x, captionTop, sliderWidth, captionHeight);
    }

    meter.setBounds (870, 76, 14, 188);
    // The 70 px label is centred under the meter: 842 + 35 = 877 = 870 + 14/2.
    levelLabel.setBounds (842, captionTop, 70, captionHeight);
}

void TovoAudioProcessorEditor::timerCallback()
{
    // meterLevel is written by processBlock on the audio thread; this atomic load picks up the
    // latest block's value on the message thread.
    meter.level = audioProcessor.meterLevel.load();
    meter.repaint();
}
