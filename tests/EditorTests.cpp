/*
 * Tests TovoLookAndFeel, TovoMeter and the editor by drawing into software images and checking
 * pixels against expected colours, and by reaching the editor's private members through
 * TovoEditorProbe. The slider tests call drawLinearSlider directly at given track areas and thumb
 * positions, and they feed synthetic mouse events through a desktop peer to test hover and drag.
 * The meter test maps levels to bar heights row by row. The editor tests check the fixed layout
 * against faderTable, compare the painted header with a reference render, and watch the timer's
 * repaints. They also check the two-way link between sliders and parameters, the order of steps in
 * the destructor, and the value bubble.
 */
#include "TestUtilities.h"
#include "PluginEditor.h"

#include <cmath>
#include <limits>

// Reaches the editor's private members from the tests.
struct TovoEditorProbe
{
    explicit TovoEditorProbe (TovoAudioProcessorEditor& e) : editor (e) {}

    TovoMeter& meter() const          { return editor.meter; }
    juce::Label& levelLabel() const   { return editor.levelLabel; }
    juce::LookAndFeel& lookAndFeel() const { return editor.editorLookAndFeel; }

    // The index follows the editor's fader order, the same as faderTable: 0 is trigger and 10 is
    // out, so it must lie within 0 to 10.
    TovoAudioProcessorEditor::Fader& fader (int index) const
    {
        TovoAudioProcessorEditor::Fader* faders[] { &editor.triggerFader, &editor.attackFader, &editor.dryFader,
                                                    &editor.octFader, &editor.subFader, &editor.sqrFader,
                                                    &editor.resFader, &editor.startFader, &editor.stopFader,
                                                    &editor.rateFader, &editor.outFader };
        return *faders[index];
    }

    TovoAudioProcessorEditor& editor;
};

namespace
{
    // ARGB values with alpha in the top byte: every colour here is opaque except transparent,
    // which is zero in all four channels.
    constexpr juce::uint32 trackColour = 0xff2a2a2a, greyBar = 0xff777777, redBar = 0xffee3333,
                           white = 0xffffffff, transparent = 0x00000000;

    // The true argument clears the new image to transparent, so any pixel the drawing does not
    // touch reads 0x00000000.
    juce::Image renderImage (int width, int height, const std::function<void (juce::Graphics&)>& draw)
    {
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        draw (g);
        return image;
    }

    juce::uint32 argbAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

    // A pixel half covered by an edge that falls between pixels.
    void expectHalfCovered (const juce::Image& image, int x, int y, juce::uint32 colour)
    {
        // Only alpha and red are checked: an edge pixel half covered on a transparent image is
        // expected to carry the colour at about half alpha, 128 within 8.
        const auto c = image.getPixelAt (x, y);
        EXPECT_NEAR (c.getAlpha(), 128, 8) << "at " << x << ", " << y;
        EXPECT_NEAR (c.getRed(), juce::Colour (colour).getRed(), 2) << "at " << x << ", " << y;
    }

    struct Probe { int x, y; juce::uint32 argb; };

    //==============================================================================
    struct SliderDrawCase
    {
        const char* name;
        int x, y, width, height;
        // sliderPos is the thumb's pixel y in the image: with a track from y 12 that is 176 high,
        // 12 is the top (maximum) and 188 the bottom (minimum).
        float sliderPos;
        // exact probes must match bit for bit, while halfCovered probes sit on an anti-aliased
        // edge that falls between pixels.
        std::vector<Probe> exact;
        std::vector<Probe> halfCovered;
    };

    // In the middle case the track is 3 pixels wide around x 35 (33.5 to 36.5): whole pixels 34
    // and 35 are covered and 33 and 36 half covered. The thumb covers x 24 to 45 and y 98 to 101
    // around position 100, and the grey bar fills from 102 down to the track's last row, 187.
    const SliderDrawCase sliderDrawCases[] {
        { "middle", 0, 12, 70, 176, 100.0f,
          { { 35, 50, trackColour }, { 34, 12, trackColour }, { 35, 97, trackColour },
            { 24, 98, white }, { 45, 101, white }, { 35, 99, white },
            { 35, 102, greyBar }, { 34, 187, greyBar },
            { 23, 99, transparent }, { 46, 99, transparent }, { 35, 11, transparent }, { 35, 188, transparent },
            { 32, 50, transparent }, { 37, 50, transparent } },
          { { 33, 50, trackColour }, { 36, 50, trackColour } } },

        // The minimum: no value bar, the thumb reaches 2 pixels below the track.
        { "minimum", 0, 12, 70, 176, 188.0f,
          { { 35, 185, trackColour }, { 35, 186, white }, { 35, 189, white }, { 35, 190, transparent } },
          {} },

        // The maximum: the bar covers the whole track, the thumb reaches 2 pixels above it.
        { "maximum", 0, 12, 70, 176, 12.0f,
          { { 35, 10, white }, { 35, 13, white }, { 35, 14, greyBar }, { 35, 187, greyBar }, { 35, 9, transparent } },
          {} },

        // Odd width: the centre falls on 35.5, so track and bar cover whole pixels 34 to 36.
        { "odd width", 0, 12, 71, 176, 100.0f,
          { { 34, 50, trackColour }, { 36, 50, trackColour }, { 33, 50, transparent }, { 37, 50, transparent },
            { 34, 150, greyBar }, { 36, 150, greyBar }, { 25, 99, white }, { 45, 99, white } },
          { { 24, 99, white }, { 46, 99, white } } },

        // An offset track area: everything moves with x and y.
        { "offset", 10, 40, 50, 100, 90.0f,
          { { 35, 60, trackColour }, { 35, 100, greyBar }, { 24, 89, white }, { 45, 91, white },
            { 23, 90, transparent }, { 35, 39, transparent }, { 35, 140, transparent } },
          {} },
    };
}

TEST (LookAndFeel, DrawsTrackValueBarAndThumb)
{
    TovoLookAndFeel lookAndFeel;
    juce::Slider slider;

    for (const auto& c : sliderDrawCases)
    {
        SCOPED_TRACE (c.name);

        const auto image = renderImage (80, 200, [&] (juce::Graphics& g)
        {
            // minPos and maxPos are passed as zero here; the next test shows they make no
            // difference.
            lookAndFeel.drawLinearSlider (g, c.x, c.y, c.width, c.height, c.sliderPos, 0.0f, 0.0f,
                                          juce::Slider::LinearVertical, slider);
        });

        for (const auto& p : c.exact)
            EXPECT_EQ (argbAt (image, p.x, p.y), p.argb) << "at " << p.x << ", " << p.y;

        for (const auto& p : c.halfCovered)
            expectHalfCovered (image, p.x, p.y, p.argb);
    }
}

TEST (LookAndFeel, StyleAndRangeArgumentsPlayNoPart)
{
    TovoLookAndFeel lookAndFeel;
    juce::Slider slider;

    const auto draw = [&] (float minPos, float maxPos, juce::Slider::SliderStyle style)
    {
        return renderImage (80, 200, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawLinearSlider (g, 0, 12, 70, 176, 100.0f, minPos, maxPos, style, slider);
        });
    };

    // The second render changes the range positions and the style and also disables the slider;
    // every pixel must still match the first.
    const auto reference = draw (188.0f, 12.0f, juce::Slider::LinearVertical);
    slider.setEnabled (false);
    const auto other = draw (0.0f, 0.0f, juce::Slider::LinearHorizontal);

    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ (argbAt (reference, x, y), argbAt (other, x, y)) << "at " << x << ", " << y;
}

TEST (LookAndFeel, ValueBarTurnsRedUnderThePointer)
{
    struct PointerEvent { juce::Point<float> position; bool buttonDown; };
    struct PointerCase { const char* name; std::vector<PointerEvent> events; juce::uint32 barColour; };

    const juce::Point<float> over { 35.0f, 100.0f }, away { 500.0f, 500.0f };
    // The bar is red while the pointer rests over the slider, or while a drag that began on it
    // continues off it. It is grey after a release away from the slider, or when the pointer never
    // came over it.
    const PointerCase cases[] {
        { "resting over",         { { over, false } },                                   redBar },
        { "button held",          { { over, false }, { over, true } },                   redBar },
        { "dragged off",          { { over, false }, { over, true }, { away, true } },   redBar },
        { "released away",        { { over, false }, { over, true }, { away, false } },  greyBar },
        { "elsewhere",            { { away, false } },                                   greyBar },
    };

    TovoLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A fresh slider on the desktop for each case gives a peer to take the synthetic events
        // and keeps state from carrying over between cases.
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, 70, 200);
        slider.setVisible (true);
        slider.addToDesktop (0);
        auto* peer = slider.getPeer();
        ASSERT_NE (peer, nullptr);

        auto time = juce::Time::currentTimeMillis();
        const auto send = [&] (PointerEvent e)
        {
            const auto modifiers = e.buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)
                                                : juce::ModifierKeys();
            // Each event is stamped a millisecond after the one before, so the events arrive in
            // order.
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, e.position, modifiers,
                                    juce::MouseInputSource::defaultPressure, 0.0f, ++time);
        };

        for (const auto& e : c.events)
            send (e);

        const auto image = renderImage (80, 200, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawLinearSlider (g, 0, 12, 70, 176, 100.0f, 0.0f, 0.0f, juce::Slider::LinearVertical, slider);
        });

        // Below the thumb at 100 the bar shows the pointer state, while the track above the thumb
        // and the thumb's own row must not change.
        EXPECT_EQ (argbAt (image, 35, 150), c.barColour);
        EXPECT_EQ (argbAt (image, 35, 50), trackColour);
        EXPECT_EQ (argbAt (image, 30, 99), white);

        // Leave nothing under the pointer for the next case.
        send ({ { -1000.0f, -1000.0f }, false });
    }
}

TEST (LookAndFeel, ColoursOverrideOnlyThree)
{
    TovoLookAndFeel lookAndFeel;
    juce::LookAndFeel_V4 base;

    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxTextColourId).getARGB(), white);
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxOutlineColourId).getARGB(), transparent);
    EXPECT_EQ (lookAndFeel.findColour (juce::Label::textColourId).getARGB(), 0xffaaaaaau);

    // Apart from the three colours checked above, these slider, bubble and tooltip colours must
    // equal those of a plain LookAndFeel_V4.
    for (const int id : { (int) juce::Slider::thumbColourId, (int) juce::Slider::trackColourId, (int) juce::Slider::backgroundColourId,
                           (int) juce::BubbleComponent::backgroundColourId, (int) juce::TooltipWindow::textColourId })
        EXPECT_EQ (lookAndFeel.findColour (id), base.findColour (id)) << std::hex << id;
}

//==============================================================================
TEST (Meter, LevelToBarHeightAndColour)
{
    struct MeterCase { float level; double barHeight; juce::uint32 colour; };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // The heights fit 188 × (1 + 20 log10 (level) / 60): 0.1 is -20 dB and gives 125.333, 0.001 is
    // -60 dB and gives 0. Levels of 0.99 and up turn red, the height stops at 188, and negative or
    // NaN levels draw no bar.
    const MeterCase cases[] {
        { 0.0f,   0.0,     white },
        { 0.001f, 0.0,     white },
        { 0.1f,   125.333, white },
        { 0.5f,   169.135, white },
        { 0.989f, 187.699, white },
        { 0.99f,  187.727, redBar },
        { 1.0f,   188.0,   redBar },
        { 2.0f,   188.0,   redBar },
        { -0.5f,  0.0,     white },
        { nan,    0.0,     white },
    };

    constexpr juce::uint32 background = 0xff1a1a1a;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);

        TovoMeter meter;
        meter.setBounds (0, 0, 14, 188);
        meter.level = c.level;

        const auto image = renderImage (14, 188, [&] (juce::Graphics& g) { meter.paint (g); });

        // Whole rows of bar colour from the bottom, a blended row at the bar's top edge.
        const auto top = 188.0 - c.barHeight;
        // Rows from ceil (top) down are fully covered. For level 0.5, top is 18.865, so rows 19
        // and below are pure bar colour and row 18 blends at coverage 0.135.
        const auto firstFullRow = (int) std::ceil (top);

        for (int y = 0; y < 188; ++y)
        {
            const auto coverage = juce::jlimit (0.0, 1.0, (double) (y + 1) - top);
            const auto expected = juce::Colour (background).interpolatedWith (juce::Colour (c.colour), (float) coverage);

            for (const auto x : { 0, 7, 13 })
            {
                const auto actual = image.getPixelAt (x, y);
                // The meter paints an opaque background over its whole area, so every pixel's
                // alpha is 255.
                ASSERT_EQ (actual.getAlpha(), 255) << "row " << y;

                // Blended edge rows are compared on red only, within 6, to allow for rounding in
                // the blend.
                if (y >= firstFullRow || coverage <= 0.0)
                    ASSERT_EQ (actual.getARGB(), expected.getARGB()) << "row " << y;
                else
                    ASSERT_NEAR (actual.getRed(), expected.getRed(), 6) << "row " << y;
            }
        }
    }
}

//==============================================================================
namespace
{
    struct FaderRow { const char* parameterID; const char* caption; int x; };

    // The order matches TovoEditorProbe::fader's indices. x steps by 70 within a group and by 88
    // across the gaps between groups (94 to 182, 392 to 480, 690 to 778).
    const FaderRow faderTable[] {
        { "trigger", "TRIGGER", 24 },  { "attack", "ATTACK", 94 },
        { "dry", "SIGNAL", 182 },      { "oct", "OCTAVE", 252 }, { "sub", "SUB", 322 }, { "sqr", "SQUARE", 392 },
        { "res", "RES", 480 },         { "start", "START", 550 }, { "stop", "STOP", 620 }, { "rate", "RATE", 690 },
        { "out", "OUT", 778 },
    };

    juce::Image snapshot (juce::Component& c)
    {
        // Renders the component with its children at scale 1 over its local bounds.
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    bool isBlack (juce::Colour c) { return c.getARGB() == 0xff000000; }

    // Bounding box of pixels that differ from black within an area.
    juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Starts empty and grows by a union with each non-black pixel, so an empty result means
        // nothing was drawn in the area.
        juce::Rectangle<int> ink;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! isBlack (image.getPixelAt (x, y)))
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                        : ink.getUnion ({ x, y, 1, 1 });
        return ink;
    }

    // The font every editor text is expected to use, whatever installed typeface the request falls
    // back to.
    juce::Font editorFont (float height) { return juce::FontOptions ("Helvetica Neue", "Bold", height); }
}

TEST (Editor, FixedSizeNotResizable)
{
    TovoAudioProcessor proc;
    TovoAudioProcessorEditor editor (proc);

    EXPECT_EQ (editor.getWidth(), 908);
    EXPECT_EQ (editor.getHeight(), 340);
    EXPECT_FALSE (editor.isResizable());
    EXPECT_EQ (editor.getNumChildComponents(), 24); // no resize corner among the children
}

TEST (Editor, ChildrenInOrderWithTheirBoundsAndTexts)
{
    TovoAudioProcessor proc;
    TovoAudioProcessorEditor editor (proc);
    TovoEditorProbe probe (editor);

    // 24 children: a slider and a label for each of the 11 faders, then the meter and its LEVEL
    // label.
    ASSERT_EQ (editor.getNumChildComponents(), 24);

    for (int i = 0; i < (int) std::size (faderTable); ++i)
    {
        const auto& row = faderTable[i];
        SCOPED_TRACE (row.parameterID);
        auto& fader = probe.fader (i);

        // Children come in slider and label pairs, so fader i owns children 2i and 2i + 1.
        EXPECT_EQ (editor.getChildComponent (2 * i), &fader.slider);
        EXPECT_EQ (editor.getChildComponent (2 * i + 1), &fader.label);
        // Every slider is 70 × 200 at y 70, and its caption sits 8 pixels below the slider's
        // bottom edge (270), at y 278.
        EXPECT_EQ (fader.slider.getBounds(), juce::Rectangle<int> (row.x, 70, 70, 200));
        EXPECT_EQ (fader.label.getBounds(), juce::Rectangle<int> (row.x, 278, 70, 16));
        EXPECT_TRUE (fader.slider.isVisible());
        EXPECT_TRUE (fader.label.isVisible());

        EXPECT_EQ (fader.slider.getSliderStyle(), juce::Slider::LinearVertical);
        EXPECT_EQ (fader.slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (fader.label.getText(), row.caption);
        EXPECT_EQ (fader.label.getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (fader.label.getFont(), editorFont (11.0f));
        EXPECT_EQ (fader.slider.getParentComponent(), &editor);
    }

    EXPECT_EQ (editor.getChildComponent (22), &probe.meter());
    EXPECT_EQ (editor.getChildComponent (23), &probe.levelLabel());
    EXPECT_EQ (probe.meter().getBounds(), juce::Rectangle<int> (870, 76, 14, 188));
    EXPECT_EQ (probe.levelLabel().getBounds(), juce::Rectangle<int> (842, 278, 70, 16));
    EXPECT_EQ (probe.levelLabel().getText(), "LEVEL");
    EXPECT_EQ (probe.levelLabel().getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (probe.levelLabel().getFont(), editorFont (11.0f));
    EXPECT_EQ (probe.meter().level, 0.0f);

    // Every child inherits the editor's look and feel.
    EXPECT_EQ (&editor.getLookAndFeel(), &probe.lookAndFeel());
    for (auto* child : editor.getChildren())
        EXPECT_EQ (&child->getLookAndFeel(), &probe.lookAndFeel());
}

TEST (Editor, PaintsBackgroundTextsAndSeparators)
{
    TovoAudioProcessor proc;
    TovoAudioProcessorEditor editor (proc);
    const auto image = snapshot (editor);

    // Exactly three separators, each 1 x 230 from y 70, in the gaps between groups.
    for (const auto y : { 70, 185, 299 })
    {
        std::vector<int> columns;
        for (int x = 0; x < 908; ++x)
            if (image.getPixelAt (x, y).getARGB() == 0xff222222)
                columns.push_back (x);

        EXPECT_EQ (columns, (std::vector<int> { 173, 471, 769 })) << "row " << y;
    }

    for (const auto x : { 173, 471, 769 })
    {
        // Black at rows 69 and 300 bounds each separator to y 70 through 299, the 230 rows stated
        // above.
        EXPECT_TRUE (isBlack (image.getPixelAt (x, 69)));
        EXPECT_TRUE (isBlack (image.getPixelAt (x, 300)));
    }

    // The top row holds only the three texts, each drawn exactly as set out, on black.
    struct TextRow { const char* text; juce::Rectangle<float> box; float height; juce::uint32 colour; juce::Justification justification; };
    const TextRow texts[] {
        { "tovo",         { 24.0f, 18.0f, 200.0f, 30.0f }, 26.0f, 0xffffffff, juce::Justification::left },
        { "BETA 0.1",     { 102.0f, 26.0f, 100.0f, 16.0f }, 10.0f, 0xff555555, juce::Justification::left },
        { "PELLACORVINE", { 768.0f, 26.0f, 116.0f, 16.0f }, 10.0f, 0xff555555, juce::Justification::right },
    };

    // The top 70 rows must match a fresh render of the same three texts, with the same font,
    // colour and box, on black.
    const auto reference = renderImage (908, 70, [&] (juce::Graphics& g)
    {
        g.fillAll (juce::Colours::black);
        for (const auto& t : texts)
        {
            g.setColour (juce::Colour (t.colour));
            g.setFont (editorFont (t.height));
            g.drawText (t.text, t.box, t.justification, true);
        }
    });

    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 908; ++x)
            ASSERT_EQ (argbAt (image, x, y), argbAt (reference, x, y)) << "at " << x << ", " << y;

    // The typeface the fallback lands on renders real glyphs.
    const auto title = inkBounds (image, { 0, 0, 100, 70 });
    ASSERT_FALSE (title.isEmpty());
    EXPECT_GE (title.getX(), 24);
    EXPECT_GT (title.getWidth(), 30);

    // The right-aligned maker text must end within 4 pixels of its box's right edge, 884 (768 +
    // 116), and start inside the box.
    const auto maker = inkBounds (image, { 700, 26, 208, 16 });
    ASSERT_FALSE (maker.isEmpty());
    EXPECT_LE (maker.getRight(), 884);
    EXPECT_GE (maker.getRight(), 880);
    EXPECT_GE (maker.getX(), 768);
}

TEST (Editor, CaptionsDrawInTheLabelColour)
{
    TovoAudioProcessor proc;
    TovoAudioProcessorEditor editor (proc);
    const auto image = snapshot (editor);

    // Anti-aliased grey text on black: every inked pixel is grey, the strongest is 0xaaaaaa.
    for (const auto x : { 24, 182, 842 })
    {
        // Anti-aliasing only fades the caption colour towards black, so the brightest pixel in
        // each caption area equals the label colour's 0xaa.
        int brightest = 0;
        for (int y = 278; y < 294; ++y)
            for (int px = x; px < std::min (x + 70, 908); ++px)
            {
                const auto c = image.getPixelAt (px, y);
                EXPECT_TRUE (c.getRed() == c.getGreen() && c.getGreen() == c.getBlue());
                brightest = std::max (brightest, (int) c.getRed());
            }

        EXPECT_EQ (brightest, 0xaa) << "caption at " << x;
    }
}

TEST (Editor, TimerCopiesTheLevelAndRepaintsOnlyTheMeter)
{
    // Sees every area of the editor that a repaint invalidates.
    struct RepaintRecorder : juce::CachedComponentImage
    {
        // With a cached image installed, repaint requests arrive as invalidate or invalidateAll
        // calls, so the recorder sees what each timer tick marks dirty.
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override                              { everything = true; return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return true; }
        void releaseResources() override {}

        juce::RectangleList<int> areas;
        bool everything = false;
    };

    TovoAudioProcessor proc;
    TovoAudioProcessorEditor editor (proc);
    TovoEditorProbe probe (editor);

    EXPECT_TRUE (editor.isTimerRunning());
    // 33 ms, about thirty updates a second.
    EXPECT_EQ (editor.getTimerInterval(), 33);

    editor.setVisible (true);
    auto* recorder = new RepaintRecorder();
    editor.setCachedComponentImage (recorder); // the editor owns it from here
    // Cleared after installing so that only invalidations made by the timer are counted.
    recorder->everything = false;

    for (const auto level : { 0.25f, 1.5f, 0.0f })
    {
        proc.meterLevel.store (level);
        editor.timerCallback();
        EXPECT_EQ (probe.meter().level, level);
        EXPECT_FALSE (recorder->everything);
        // Each tick invalidates exactly the meter's bounds, whatever the level, including 1.5,
        // which is above full scale.
        EXPECT_EQ (recorder->areas.getBounds(), juce::Rectangle<int> (870, 76, 14, 188));
        recorder->areas.clear();
    }

    // Without new audio the meter keeps showing the last level.
    proc.meterLevel.store (0.5f);
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ (probe.meter().level, 0.5f);

    editor.setCachedComponentImage (nullptr);
}

TEST (Editor, FadersAndParametersFollowEachOther)
{
    TovoAudioProcessor proc;
    auto editor = std::make_unique<TovoAudioProcessorEditor> (proc);

    struct MoveCase { int fader; const char* id; double sliderValue; float parameterValue; };
    const MoveCase moves[] {
        { 0, "trigger", 0.2,    0.1f },
        { 2, "dry",     0.25,   0.6f },
        { 7, "start",   1000.0, 440.0f },
        { 10, "out",    -6.0,   3.3f },
    };

    for (const auto& m : moves)
    {
        SCOPED_TRACE (m.id);
        auto& slider = TovoEditorProbe (*editor).fader (m.fader).slider;

        // sendNotificationSync passes the value on at once, so the parameter can be read straight
        // after.
        slider.setValue (m.sliderValue, juce::sendNotificationSync);
        EXPECT_NEAR (parameterValue (proc, m.id), m.sliderValue, 1e-3);

        setParameter (proc, m.id, m.parameterValue);
        EXPECT_NEAR (slider.getValue(), m.parameterValue, 1e-3);
    }

    // A slider's range and text come from its parameter.
    auto& out = TovoEditorProbe (*editor).fader (10).slider;
    EXPECT_EQ (out.getMinimum(), -24.0);
    EXPECT_EQ (out.getMaximum(), 12.0);
    EXPECT_NEAR (out.getInterval(), 0.1, 1e-6);

    // Closing and reopening shows the current values; the meter starts empty.
    editor.reset();
    setParameter (proc, "rate", 1234.0f);
    proc.meterLevel.store (0.7f);
    editor = std::make_unique<TovoAudioProcessorEditor> (proc);
    TovoEditorProbe probe (*editor);

    EXPECT_NEAR (probe.fader (9).slider.getValue(), 1234.0, 0.05);
    EXPECT_NEAR (probe.fader (0).slider.getValue(), 0.1, 1e-6);
    EXPECT_NEAR (probe.fader (7).slider.getValue(), 440.0, 0.01);
    EXPECT_EQ (probe.meter().level, 0.0f);
}

TEST (Editor, DestructorStopsTheTimerThenDropsTheLookAndFeel)
{
    // A child that sees the look and feel change during the editor's destruction.
    struct Witness : juce::Component
    {
        void lookAndFeelChanged() override
        {
            // Only the first change comes from the editor's own destructor body.
            if (editor == nullptr || changes++ > 0)
                return;

            timerRunning = editor->isTimerRunning();
            usesEditorLookAndFeel = &getLookAndFeel() == editorLookAndFeel;
            faderChildren = editor->getNumChildComponents();
        }

        TovoAudioProcessorEditor* editor = nullptr;
        const juce::LookAndFeel* editorLookAndFeel = nullptr;
        int changes = 0, faderChildren = 0;
        bool timerRunning = true, usesEditorLookAndFeel = true;
    };

    TovoAudioProcessor proc;
    Witness witness;

    {
        TovoAudioProcessorEditor editor (proc);
        editor.addChildComponent (witness);
        witness.editorLookAndFeel = &TovoEditorProbe (editor).lookAndFeel();
        witness.editor = &editor;
    }

    // A single recorded change shows the destructor body switched the look and feel exactly once
    // while the witness was attached.
    EXPECT_EQ (witness.changes, 1);
    EXPECT_FALSE (witness.timerRunning);
    EXPECT_FALSE (witness.usesEditorLookAndFeel);
    // 25 is the 24 members plus the witness itself: the look and feel goes while every member is
    // still a child.
    EXPECT_EQ (witness.faderChildren, 25); // members still in place when the look and feel goes
    // The editor's destruction leaves the witness with no parent.
    EXPECT_EQ (witness.getParentComponent(), nullptr);
}

TEST (Editor, ProcessorCreatesIt)
{
    TovoAudioProcessor proc;
    ASSERT_TRUE (proc.hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    ASSERT_NE (dynamic_cast<TovoAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &proc);
    editor.reset();
    // Destroying the editor clears the processor's active editor.
    EXPECT_EQ (proc.getActiveEditor(), nullptr);
}

TEST (Editor, FontFallsBackToAnInstalledBoldTypeface)
{
    const juce::Font requested (juce::FontOptions ("Helvetica Neue", "Bold", 11.0f));
    const auto used = requested.findSuitableFontForText ("TRIGGER");
    const auto typeface = used.getTypefacePtr();

    ASSERT_NE (typeface, nullptr);
    // Records in the test report which typeface the fallback chose.
    RecordProperty ("typeface", (typeface->getName() + " " + typeface->getStyle()).toStdString());
    EXPECT_TRUE (typeface->getName().isNotEmpty());
    EXPECT_TRUE (typeface->getStyle().containsIgnoreCase ("Bold"));

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (requested, "TRIGGER", 0.0f, 0.0f);
    // A width over 20 pixels for seven letters at 11 px shows that real glyphs were laid out.
    EXPECT_GT (glyphs.getBoundingBox (0, -1, true).getWidth(), 20.0f);
}

TEST (Editor, ValueBubbleOnHoverAndDragInsideTheEditor)
{
    TovoAudioProcessor proc;
    TovoAudioProcessorEditor editor (proc);
    auto& slider = TovoEditorProbe (editor).fader (7).slider; // start, x 550

    editor.setVisible (true);
    editor.addToDesktop (0);
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);

    // The slider asks where the pointer really is, so the X pointer moves too.
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> position, bool buttonDown)
    {
        juce::Desktop::setMousePosition (peer->localToGlobal (position).roundToInt());
        const auto modifiers = buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, modifiers,
                                juce::MouseInputSource::defaultPressure, 0.0f, ++time);
    };

    // Hovering: the bubble is a child of the editor, not a desktop window.
    send ({ 585.0f, 200.0f }, false);
    auto* bubble = slider.getCurrentPopupDisplay();
    ASSERT_NE (bubble, nullptr);
    EXPECT_EQ (bubble->getParentComponent(), &editor);
    EXPECT_TRUE (bubble->isVisible());
    EXPECT_FALSE (bubble->isOnDesktop());

    // Leaving the slider takes it away.
    send ({ 300.0f, 20.0f }, false);
    EXPECT_EQ (slider.getCurrentPopupDisplay(), nullptr);

    // Dragging shows it and moves the parameter.
    const auto before = parameterValue (proc, "start");
    // The pointer returns over the slider first so that the press lands on it.
    send ({ 585.0f, 200.0f }, false);
    send ({ 585.0f, 200.0f }, true);
    // Dragging up 80 pixels must raise start, since the top of a vertical slider is its maximum.
    send ({ 585.0f, 120.0f }, true);
    EXPECT_NE (slider.getCurrentPopupDisplay(), nullptr);
    EXPECT_GT (parameterValue (proc, "start"), before);
    send ({ 585.0f, 120.0f }, false);
    // Moving the pointer far away leaves no hover state behind for later tests.
    send ({ -1000.0f, -1000.0f }, false);

    editor.removeFromDesktop();
}
