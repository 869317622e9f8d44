/*
 * Turns peak traces and trigger positions into a level-over-time picture. PeakTrace and
 * TriggerFinder are each fed the same stream block by block with the block's absolute sample
 * position. Their peaks and instants then go into a LevelPlotData, which drawLevelPlot hands to a
 * short-lived LevelPlotPainter. The painter draws in a fixed order: background, grids, levels and
 * triggers, frame, then title and legend, so each layer sits over the one before.
 */
#include "LevelPlot.h"

#include "PlotStyle.h"

#include <cmath>

namespace tovo::render
{
namespace
{
    constexpr float floorDb = -60.0f, ceilingDb = 12.0f;

    using namespace plotStyle;
    const juce::Colour gridColour { 0xff262626 }, inputColour { 0xff5a5a5a }, outputColour { 0xffee3333 };

    // Any magnitude of zero or less maps to the floor, and every result is clamped into the
    // plotted range: 0.5 gives about -6.02 dB, and 10 gives 20 dB, which is clamped to +12.
    float toDb (float magnitude)
    {
        return magnitude > 0.0f ? juce::jlimit (floorDb, ceilingDb, 20.0f * std::log10 (magnitude)) : floorDb;
    }

    /** Draws one level plot: the level area with its grids, the levels, the
        triggers, then the title and legend. */
    class LevelPlotPainter
    {
    public:
        // The level area is plotColumns (1132) pixels wide and 296 high, inside the margins. The
        // sample count is raised to at least 1 so that xForSample never divides by zero.
        LevelPlotPainter (juce::Graphics& graphics, const LevelPlotData& d)
            : g (graphics), data (d),
              plot ((float) plotLeft, (float) plotTop, (float) plotColumns, (float) (plotHeight - plotTop - plotBottom)),
              totalSamples (std::max<juce::int64> (1, d.totalSamples))
        {
        }

        void paint()
        {
            g.fillAll (background);
            g.setFont (juce::FontOptions (12.0f));
            drawLevelGrid();
            drawTimeGrid();
            drawLevels();
            g.setColour (gridColour.brighter (0.2f));
            g.drawRect (plot, 1.0f);
            drawTitleAndLegend();
        }

    private:
        // Maps the floor to the bottom edge and the ceiling to the top edge, linearly. For 0 dB:
        // (0 + 60) / 72 ≈ 0.833 of the 296-pixel height above the bottom, so y ≈ 83.
        float yForDb (float dB) const { return plot.getBottom() - (dB - floorDb) / (ceilingDb - floorDb) * plot.getHeight(); }
        float xForSample (double sample) const { return plot.getX() + (float) (sample / (double) totalSamples) * plot.getWidth(); }

        /** Every 12 dB. */
        void drawLevelGrid()
        {
            // Draws seven lines, at -60, -48, -36, -24, -12, 0 and +12; the 0 dB line is drawn
            // brighter.
            for (auto dB = (int) floorDb; dB <= (int) ceilingDb; dB += 12)
            {
                const auto y = yForDb ((float) dB);
                g.setColour (dB == 0 ? gridColour.brighter (0.4f) : gridColour);
                g.drawHorizontalLine ((int) std::round (y), plot.getX(), plot.getRight());
                g.setColour (textColour);
                // juce::String of an int carries a minus sign but no plus sign, so the plus is
                // added here.
                g.drawText ((dB > 0 ? "+" : "") + juce::String (dB), juce::Rectangle<float> (0.0f, y - 8.0f, plot.getX() - 8.0f, 16.0f),
                            juce::Justification::centredRight, false);
            }
        }

        void drawTimeGrid()
        {
            const auto seconds = (double) totalSamples / data.sampleRate;
            const auto step = timeGridStep (seconds, plot.getWidth());

            // The small tolerance keeps the last gridline when accumulated steps land a hair past
            // the end.
            for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
            {
                const auto x = xForSample (t * data.sampleRate);
                g.setColour (gridColour);
                g.drawVerticalLine ((int) std::round (x), plot.getY(), plot.getBottom());
                g.setColour (textColour);
                g.drawText (timeLabel (t, step),
                            juce::Rectangle<float> (x - 40.0f, plot.getBottom() + 6.0f, 80.0f, 16.0f),
                            juce::Justification::centred, false);
            }
        }

        /** One peak per pixel column: the input as an area, the output as a
            line drawn over the trigger instants, so that it stays readable. */
        void drawLevels()
        {
            const auto& inputPeaks = data.input->getPeaks();
            const auto& outputPeaks = data.output->getPeaks();
            // Uses only the columns both traces have, so traces of unequal length still draw. A
            // full-width plot needs plotColumns bins per trace.
            const auto columns = (int) std::min (inputPeaks.size(), outputPeaks.size());
            juce::Path inputArea, outputLine;
            // The area starts and ends on the bottom edge so that it closes into a filled shape
            // under the peaks.
            inputArea.startNewSubPath (plot.getX(), plot.getBottom());

            for (int column = 0; column < columns; ++column)
            {
                // Each point sits at the centre of its pixel column.
                const auto x = plot.getX() + (float) column + 0.5f;
                inputArea.lineTo (x, yForDb (toDb (inputPeaks[(size_t) column])));

                const auto y = yForDb (toDb (outputPeaks[(size_t) column]));
                if (column == 0)
                    outputLine.startNewSubPath (x, y);
                else
                    outputLine.lineTo (x, y);
            }

            inputArea.lineTo (plot.getRight(), plot.getBottom());
            inputArea.closeSubPath();

            g.setColour (inputColour);
            g.fillPath (inputArea);
            // The triggers are drawn after the input fill and before the output stroke, so the
            // output line stays on top.
            drawTriggers();
            g.setColour (outputColour);
            g.strokePath (outputLine, juce::PathStrokeType (1.5f));
        }

        void drawTriggers()
        {
            g.setColour (triggerColour.withAlpha (0.7f));
            for (const auto t : data.triggers)
            {
                const auto x = xForSample ((double) t);
                g.drawLine (x, plot.getY(), x, plot.getBottom(), 1.0f);
                fillTriggerMark (g, x, plot.getY());
            }
        }

        void drawTitleAndLegend()
        {
            g.setColour (juce::Colours::white);
            g.setFont (juce::FontOptions (14.0f, juce::Font::bold));
            // The title gets the left 60% of the plot width and is shortened with an ellipsis if
            // it is too wide.
            g.drawText (data.title, juce::Rectangle<float> (plot.getX(), 6.0f, plot.getWidth() * 0.6f, 20.0f),
                        juce::Justification::centredLeft, true);

            g.setFont (juce::FontOptions (12.0f));
            // There are three items, each advancing 100 pixels, so the legend fills exactly the
            // last 300 pixels above the plot.
            auto legendX = plot.getRight() - 300.0f;
            const auto legendItem = [&] (juce::Colour colour, const juce::String& text, bool asLine)
            {
                g.setColour (colour);
                if (asLine)
                    g.fillRect (legendX, 15.0f, 18.0f, 2.0f);
                else
                    g.fillRect (legendX, 10.0f, 18.0f, 12.0f);

                g.setColour (textColour);
                g.drawText (text, juce::Rectangle<float> (legendX + 24.0f, 6.0f, 70.0f, 20.0f), juce::Justification::centredLeft, false);
                legendX += 100.0f;
            };

            legendItem (inputColour, "input", false);
            legendItem (outputColour, "output", true);
            legendItem (triggerColour, "trigger", true);
        }

        // These are references: the painter must not outlive the Graphics or the data, which is
        // why drawLevelPlot uses it only as a temporary.
        juce::Graphics& g;
        const LevelPlotData& data;
        const juce::Rectangle<float> plot;
        const juce::int64 totalSamples;
    };
}

// Keeps at least one bin and a total of at least 1, so add always has a bin to write to and a
// divisor that is not zero.
PeakTrace::PeakTrace (int numBins, juce::int64 totalSamples)
    : peaks ((size_t) std::max (1, numBins), 0.0f), total (std::max<juce::int64> (1, totalSamples))
{
}

void PeakTrace::add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
{
    const auto bins = (juce::int64) peaks.size();

    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const auto* samples = block.getReadPointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            // Scales the absolute position to a bin. For example, with 1132 bins over 441000
            // samples, sample 220500 lands in bin 566. Positions at or past the total are clamped
            // into the last bin.
            const auto bin = (size_t) std::min (bins - 1, (position + i) * bins / total);
            // Each bin keeps the largest absolute sample across all channels.
            peaks[bin] = std::max (peaks[bin], std::abs (samples[i]));
        }
    }
}

TriggerFinder::TriggerFinder (double sampleRate, float triggerLevel)
    : coefficients ((float) sampleRate), trigger (triggerLevel), rearmLevel (engine::LevelTrigger::rearmLevelFor (triggerLevel))
{
}

void TriggerFinder::add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
{
    const auto* left = block.getReadPointer (0);
    // A one-channel block reads channel 0 twice, so the average below is just that channel.
    const auto* right = block.getReadPointer (block.getNumChannels() > 1 ? 1 : 0);

    for (int i = 0; i < numSamples; ++i)
    {
        // The follower sees the absolute value of the two-channel average. Each time it reports a
        // trigger, the absolute stream position is recorded.
        if (levelTrigger.follow (std::abs ((left[i] + right[i]) * 0.5f), coefficients, trigger, rearmLevel))
            instants.push_back (position + i);
    }
}

juce::Image drawLevelPlot (const LevelPlotData& data)
{
    jassert (data.input != nullptr && data.output != nullptr);

    // The image is created cleared and in software, so drawing needs no display.
    juce::Image image (juce::Image::RGB, plotWidth, plotHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    LevelPlotPainter (g, data).paint();
    return image;
}
}
