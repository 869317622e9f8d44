/*
 * Turns a stream of audio blocks into a grid of levels, then paints an input and an output grid as
 * one picture. SpectrogramTrace takes the channel mean of each block through add and push, keeps
 * one frame of samples in a ring, and analyses a frame each time the count of pushed samples
 * reaches the planned frame end. Each frame's row powers are summed into the current column;
 * completeColumn turns the sums into dB and plans the next column. Blocks must arrive in order,
 * then finish, and only then is a trace ready for drawSpectrogram. SpectrogramPainter draws both
 * traces on shared axes, with the cutoff path from sweptCutoff laid over the output.
 */
#include "Spectrogram.h"

#include "PlotStyle.h"
#include "SweepRules.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include <fftw3.h>

namespace tovo::render
{
namespace
{
    // The two ends of the colour table; colourForLevel and the colour scale both map this range
    // onto it.
    constexpr float floorDb = -90.0f, ceilingDb = 0.0f;

    using namespace plotStyle;
    const juce::Colour frameColour { 0xff3a3a3a }, cutoffColour { 0xff40e0ff };

    /** matplotlib's "inferno" (Nathaniel J. Smith and Stéfan van der Walt, CC0):
        lightness rises evenly from black to pale yellow, so equal steps in dB
        look equal, in grey too. */
    constexpr juce::uint32 inferno[256] {
        0x000004, 0x010005, 0x010106, 0x010108, 0x02010a, 0x02020c, 0x02020e, 0x030210,
        0x040312, 0x040314, 0x050417, 0x060419, 0x07051b, 0x08051d, 0x09061f, 0x0a0722,
        0x0b0724, 0x0c0826, 0x0d0829, 0x0e092b, 0x10092d, 0x110a30, 0x120a32, 0x140b34,
        0x150b37, 0x160b39, 0x180c3c, 0x190c3e, 0x1b0c41, 0x1c0c43, 0x1e0c45, 0x1f0c48,
        0x210c4a, 0x230c4c, 0x240c4f, 0x260c51, 0x280b53, 0x290b55, 0x2b0b57, 0x2d0b59,
        0x2f0a5b, 0x310a5c, 0x320a5e, 0x340a5f, 0x360961, 0x380962, 0x390963, 0x3b0964,
        0x3d0965, 0x3e0966, 0x400a67, 0x420a68, 0x440a68, 0x450a69, 0x470b6a, 0x490b6a,
        0x4a0c6b, 0x4c0c6b, 0x4d0d6c, 0x4f0d6c, 0x510e6c, 0x520e6d, 0x540f6d, 0x550f6d,
        0x57106e, 0x59106e, 0x5a116e, 0x5c126e, 0x5d126e, 0x5f136e, 0x61136e, 0x62146e,
        0x64156e, 0x65156e, 0x67166e, 0x69166e, 0x6a176e, 0x6c186e, 0x6d186e, 0x6f196e,
        0x71196e, 0x721a6e, 0x741a6e, 0x751b6e, 0x771c6d, 0x781c6d, 0x7a1d6d, 0x7c1d6d,
        0x7d1e6d, 0x7f1e6c, 0x801f6c, 0x82206c, 0x84206b, 0x85216b, 0x87216b, 0x88226a,
        0x8a226a, 0x8c2369, 0x8d2369, 0x8f2469, 0x902568, 0x922568, 0x932667, 0x952667,
        0x972766, 0x982766, 0x9a2865, 0x9b2964, 0x9d2964, 0x9f2a63, 0xa02a63, 0xa22b62,
        0xa32c61, 0xa52c60, 0xa62d60, 0xa82e5f, 0xa92e5e, 0xab2f5e, 0xad305d, 0xae305c,
        0xb0315b, 0xb1325a, 0xb3325a, 0xb43359, 0xb63458, 0xb73557, 0xb93556, 0xba3655,
        0xbc3754, 0xbd3853, 0xbf3952, 0xc03a51, 0xc13a50, 0xc33b4f, 0xc43c4e, 0xc63d4d,
        0xc73e4c, 0xc83f4b, 0xca404a, 0xcb4149, 0xcc4248, 0xce4347, 0xcf4446, 0xd04545,
        0xd24644, 0xd34743, 0xd44842, 0xd54a41, 0xd74b3f, 0xd84c3e, 0xd94d3d, 0xda4e3c,
        0xdb503b, 0xdd513a, 0xde5238, 0xdf5337, 0xe05536, 0xe15635, 0xe25734, 0xe35933,
        0xe45a31, 0xe55c30, 0xe65d2f, 0xe75e2e, 0xe8602d, 0xe9612b, 0xea632a, 0xeb6429,
        0xeb6628, 0xec6726, 0xed6925, 0xee6a24, 0xef6c23, 0xef6e21, 0xf06f20, 0xf1711f,
        0xf1731d, 0xf2741c, 0xf3761b, 0xf37819, 0xf47918, 0xf57b17, 0xf57d15, 0xf67e14,
        0xf68013, 0xf78212, 0xf78410, 0xf8850f, 0xf8870e, 0xf8890c, 0xf98b0b, 0xf98c0a,
        0xf98e09, 0xfa9008, 0xfa9207, 0xfa9407, 0xfb9606, 0xfb9706, 0xfb9906, 0xfb9b06,
        0xfb9d07, 0xfc9f07, 0xfca108, 0xfca309, 0xfca50a, 0xfca60c, 0xfca80d, 0xfcaa0f,
        0xfcac11, 0xfcae12, 0xfcb014, 0xfcb216, 0xfcb418, 0xfbb61a, 0xfbb81d, 0xfbba1f,
        0xfbbc21, 0xfbbe23, 0xfac026, 0xfac228, 0xfac42a, 0xfac62d, 0xf9c72f, 0xf9c932,
        0xf9cb35, 0xf8cd37, 0xf8cf3a, 0xf7d13d, 0xf7d340, 0xf6d543, 0xf6d746, 0xf5d949,
        0xf5db4c, 0xf4dd4f, 0xf4df53, 0xf4e156, 0xf3e35a, 0xf3e55d, 0xf2e661, 0xf2e865,
        0xf2ea69, 0xf1ec6d, 0xf1ed71, 0xf1ef75, 0xf1f179, 0xf2f27d, 0xf2f482, 0xf3f586,
        0xf3f68a, 0xf4f88e, 0xf5f992, 0xf6fa96, 0xf8fb9a, 0xf9fc9d, 0xfafda1, 0xfcffa4,
    };

    juce::Colour colourForLevel (float dB)
    {
        // Normalises the level to 0..1, clamping anything outside the range. For example, -45 dB
        // gives x = 0.5 and entry lround(127.5) = 128; silence (-200) clamps to entry 0.
        const auto x = juce::jlimit (0.0f, 1.0f, (dB - floorDb) / (ceilingDb - floorDb));
        // The table holds only red, green and blue, so the top byte is set to make the colour
        // opaque.
        return juce::Colour (0xff000000 | inferno[(size_t) std::lround (x * 255.0f)]);
    }

    // Doubles from 256 until the frame covers 80 ms, capped at 65536. At 44100 Hz the target is
    // 3528 samples, so the size is 4096; at 96000 Hz it is 8192. The result must be a power of
    // two, because the ring is indexed with a mask of frameSize - 1.
    int frameSizeFor (double sampleRate)
    {
        // About 80 ms: tens of hertz apart at the bottom of the scale, and a
        // few frames per sweep of the default 300 ms.
        int size = 256;
        while ((double) size < 0.08 * sampleRate && size < 65536)
            size *= 2;
        return size;
    }

    juce::String frequencyLabel (float hz)
    {
        const auto whole = (int) std::lround (hz);
        // Integer division truncates: 2000 becomes "2k" and 500 stays "500". The scale only asks
        // for 2, 5 and 10 times a decade, so no label loses a fraction.
        return whole >= 1000 ? juce::String (whole / 1000) + "k" : juce::String (whole);
    }
}

// A negative count means no trigger yet, so phase is 1 and the sweep rests at stop. Otherwise
// phase grows by one increment per sample, counting the trigger's own sample, and stops at 1.
float sweptCutoff (const SweepSettings& sweep, double sampleRate, juce::int64 samplesSinceTrigger)
{
    const auto fs = (float) sampleRate;
    const auto increment = engine::rampIncrement (fs, sweep.rateMs);
    const auto phase = samplesSinceTrigger < 0 ? 1.0f : std::min ((float) (samplesSinceTrigger + 1) * increment, 1.0f);
    // The sweep is geometric: stop/start is raised to the phase. With start 200, stop 3000 and
    // phase 0.5, the factor is about 3.87. The engine functions set the resulting cutoff and its
    // ceiling at this rate.
    return engine::sweptCutoffFor (sweep.start, std::pow (sweep.stop / sweep.start, phase), engine::cutoffCeilingFor (fs));
}

//==============================================================================
/** FFTW's real-input transform of one frame. Planned by estimate and without
    SIMD code: the same arithmetic on every machine, so a picture made here is
    the same pixels everywhere. */
class SpectrogramTrace::RealFft
{
public:
    // The members are initialised in declaration order, so both buffers exist before the plan is
    // made on them. A real transform of size N has N/2 + 1 complex bins.
    explicit RealFft (int size)
        : input (fftwf_alloc_real ((size_t) size)),
          output (fftwf_alloc_complex ((size_t) size / 2 + 1)),
          plan (fftwf_plan_dft_r2c_1d (size, input.get(), output.get(), FFTW_ESTIMATE | FFTW_NO_SIMD))
    {
        // When the constructor throws, the destructor does not run. Any buffer already allocated
        // is still released by its unique_ptr.
        if (input == nullptr || output == nullptr || plan == nullptr)
            throw std::bad_alloc();
    }

    // The plan is destroyed here. The buffers are freed afterwards, when the members are
    // destroyed.
    ~RealFft() { fftwf_destroy_plan (plan); }

    // The caller fills this buffer before each transform(); the plan always reads from it.
    float* frame() const { return input.get(); }

    /** Transforms the frame; bin k of the result is output[k]. */
    const std::complex<float>* transform() const
    {
        fftwf_execute (plan);
        // fftwf_complex and std::complex<float> share the same layout of two floats, so the output
        // can be read as std::complex.
        return reinterpret_cast<const std::complex<float>*> (output.get());
    }

private:
    struct Free { void operator() (void* p) const { fftwf_free (p); } };

    std::unique_ptr<float, Free> input;
    std::unique_ptr<fftwf_complex, Free> output;
    fftwf_plan plan;

    JUCE_DECLARE_NON_COPYABLE (RealFft)
};

// Defined here, where RealFft is complete, because unique_ptr needs the full type to delete it.
SpectrogramTrace::~SpectrogramTrace() = default;
SpectrogramTrace::SpectrogramTrace (SpectrogramTrace&&) noexcept = default;

// Nyquist is kept at 40 Hz or more, so the log scale always spans a positive range. binWidth is,
// for example, 44100 / 4096, about 10.77 Hz. Levels start at silence, so a column that is never
// completed reads as silence.
SpectrogramTrace::SpectrogramTrace (double sampleRate, juce::int64 totalSamples, int numColumns, int numRows)
    : columns (std::max (1, numColumns)),
      rows (std::max (1, numRows)),
      frameSize (frameSizeFor (sampleRate)),
      total (std::max<juce::int64> (0, totalSamples)),
      nyquist (std::max ((float) sampleRate * 0.5f, 2.0f * lowestFrequency)),
      binWidth ((float) sampleRate / (float) frameSize),
      fft (std::make_unique<RealFft> (frameSize)),
      window ((size_t) frameSize),
      ring ((size_t) frameSize, 0.0f),
      power ((size_t) frameSize / 2 + 1, 0.0f),
      columnSum ((size_t) rows, 0.0f),
      levels ((size_t) columns * (size_t) rows, silence),
      rowBins ((size_t) rows)
{
    // A periodic Hann window: the frames, a quarter apart, sum to a constant.
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) frameSize);

    // The Nyquist bin, which is the last entry of power.
    const auto lastBin = frameSize / 2;

    for (int row = 0; row < rows; ++row)
    {
        // The row's lower and upper edges, measured in bins.
        const auto low = frequencyAt ((float) row) / binWidth, high = frequencyAt ((float) row + 1.0f) / binWidth;
        // first is the first bin at or above the lower edge, and last is the last bin below the
        // upper edge. Edges at 3.2 and 5.0 give bins 4 to 4. Edges at 3.2 and 3.9 give first 4 and
        // last 3, meaning no bin lies inside, so the row falls to interpolation.
        const auto first = (int) std::ceil (low), last = std::min (lastBin, (int) std::ceil (high) - 1);

        if (last >= first)
        {
            rowBins[(size_t) row] = { first, last, 0.0f };
        }
        else
        {
            // The row's centre in bins. below is its whole part, capped so that bin below + 1
            // still exists. weight is the remainder: a centre of 3.6 gives below 3 and weight 0.6.
            // Storing last = below - 1 marks the row for interpolation.
            const auto centre = frequencyAt ((float) row + 0.5f) / binWidth;
            const auto below = std::min (lastBin - 1, (int) centre);
            rowBins[(size_t) row] = { below, below - 1, centre - (float) below };
        }
    }

    // Sets up the first column, so push knows where the first frame ends.
    planColumn();
}

// Row position 0 gives 20 Hz and rows gives Nyquist. Halfway up, at 44100 Hz, the frequency is
// sqrt(20 × 22050), about 664 Hz.
float SpectrogramTrace::frequencyAt (float rowPosition) const
{
    return lowestFrequency * std::pow (nyquist / lowestFrequency, rowPosition / (float) rows);
}

float SpectrogramTrace::rowPositionOf (float frequency) const
{
    // The inverse of frequencyAt. It needs a frequency above zero.
    return (float) rows * std::log (frequency / lowestFrequency) / std::log (nyquist / lowestFrequency);
}

// Integer division spreads the remainder over the columns: 10 samples in 3 columns start at 0, 3
// and 6, with lengths 3, 3 and 4.
void SpectrogramTrace::planColumn()
{
    // At least one frame per column, and frames no further apart than a
    // quarter of their length, spread evenly over the column's samples.
    const auto hop = (juce::int64) frameSize / 4;
    columnStart = (juce::int64) column * total / columns;
    columnLength = (juce::int64) (column + 1) * total / columns - columnStart;
    // The column needs ceil(length / hop) frames, and at least one even for an empty column. For
    // example, a length of 2500 with a hop of 1024 gives 3 frames.
    framesInColumn = (int) std::max<juce::int64> (1, (columnLength + hop - 1) / hop);
    frameInColumn = 0;
    nextFrameEnd = endOfFrame();
}

juce::int64 SpectrogramTrace::endOfFrame() const
{
    // Frame k is centred in the middle of the k-th of framesInColumn equal parts of the column.
    // With a length of 2500 and 3 frames, the centres fall at offsets 416, 1250 and 2083. The
    // frame runs frameSize/2 samples on either side, and the ring's starting zeros stand in for
    // samples before the stream.
    const auto centre = columnStart + (2 * frameInColumn + 1) * columnLength / (2 * framesInColumn);
    return centre + frameSize / 2;
}

void SpectrogramTrace::add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
{
    // Blocks must be contiguous and in order; this is only checked in debug builds.
    jassert (position == pushed);
    juce::ignoreUnused (position);

    const auto channels = block.getNumChannels();
    // Takes the mean of the channels. A block with no channels pushes zeros.
    const auto scale = 1.0f / (float) std::max (1, channels);

    for (int i = 0; i < numSamples; ++i)
    {
        auto sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += block.getSample (c, i);

        push (sum * scale);
    }
}

void SpectrogramTrace::finish()
{
    // Once a whole frame of silence has gone in, every frame left is silent:
    // the column under way counts them, and the columns after it are silence.
    for (int i = 0; i < frameSize && column < columns; ++i)
        push (0.0f);

    // The column under way divides by all its planned frames, so frames never analysed count as
    // zero power.
    if (column < columns)
        completeColumn();

    // Stops any further analysis. Columns not yet reached keep their initial silence.
    column = columns;
}

void SpectrogramTrace::push (float sample)
{
    // The mask works as a modulo only because frameSize is a power of two.
    ring[(size_t) (pushed & (frameSize - 1))] = sample;
    ++pushed;

    // A loop, because empty columns can put several frame ends on the same sample.
    while (column < columns && pushed == nextFrameEnd)
        analyseFrame();
}

void SpectrogramTrace::analyseFrame()
{
    // Decaying tails reach subnormal numbers, which would make the transform
    // many times slower; they are far below the picture's floor.
    const juce::ScopedNoDenormals noDenormals;

    // The ring holds the frame's samples, oldest at the write position.
    auto* frame = fft->frame();
    // After pushed samples, index pushed & mask holds the oldest one. Entry i of the frame is
    // therefore sample pushed - frameSize + i.
    for (int i = 0; i < frameSize; ++i)
        frame[i] = ring[(size_t) ((pushed + i) & (frameSize - 1))] * window[(size_t) i];

    const auto* bins = fft->transform();
    // std::norm is the squared magnitude, which gives power and not amplitude.
    for (size_t bin = 0; bin < power.size(); ++bin)
        power[bin] = std::norm (bins[bin]);

    for (int row = 0; row < rows; ++row)
    {
        const auto& span = rowBins[(size_t) row];
        auto value = 0.0f;

        // Takes the strongest bin in first..last, inclusive.
        if (span.last >= span.first)
            value = *std::max_element (power.begin() + span.first, power.begin() + span.last + 1);
        else
            value = power[(size_t) span.first] + span.weight * (power[(size_t) span.first + 1] - power[(size_t) span.first]);

        columnSum[(size_t) row] += value;
    }

    // Plans the next frame in this column, or closes the column after its last frame.
    if (++frameInColumn < framesInColumn)
        nextFrameEnd = endOfFrame();
    else
        completeColumn();
}

void SpectrogramTrace::completeColumn()
{
    // A full-scale sine has a peak of a quarter of the frame's length (the Hann window's mean is 1/2).
    const auto fullScale = (float) frameSize * (float) frameSize / 16.0f;

    for (int row = 0; row < rows; ++row)
    {
        const auto meanPower = columnSum[(size_t) row] / (float) framesInColumn / fullScale;
        // Anything at or below 1e-20 (-200 dB) is stored as silence, and this also avoids log10 of
        // zero. Cells are indexed column by column, matching levelAt.
        levels[(size_t) (column * rows + row)] = meanPower > 1.0e-20f ? 10.0f * std::log10 (meanPower) : silence;
        columnSum[(size_t) row] = 0.0f;
    }

    // After the last column nothing is planned, and column == columns stops push from analysing
    // further.
    if (++column < columns)
        planColumn();
}

//==============================================================================
namespace
{
    /** Draws one spectrogram, layer by layer in the order they overlap: the
        levels, the scales, the cutoff's path, the triggers, the captions, the
        colour scale, then the title and legend. */
    class SpectrogramPainter
    {
    public:
        // totalSamples is kept at 1 or more for the divisions in xForSample and the time scale.
        // The output trace serves as the frequency axis for both panels. The output panel sits one
        // panel height plus the gap below the input panel.
        SpectrogramPainter (juce::Graphics& graphics, const SpectrogramData& d)
            : g (graphics), data (d), axis (*d.output),
              totalSamples (std::max<juce::int64> (1, d.totalSamples)),
              inputPanel (spectrogramLeft, spectrogramTop, spectrogramColumns, spectrogramRows),
              outputPanel (inputPanel.translated (0, spectrogramRows + spectrogramGap))
        {
        }

        void paint (juce::Image& image)
        {
            g.fillAll (background);
            drawLevels (image);
            g.setFont (juce::FontOptions (12.0f));
            drawFrequencyScales();
            drawTimeScale();
            drawCutoffPath();
            drawTriggers();
            drawCaptions();
            drawColourScale();
            drawTitleAndLegend();
        }

    private:
        float xForSample (double sample) const
        {
            // Maps sample 0 to the panels' left edge and totalSamples to their right edge.
            return (float) inputPanel.getX() + (float) (sample / (double) totalSamples) * (float) spectrogramColumns;
        }

        float yForFrequency (const juce::Rectangle<int>& panel, float hz) const
        {
            // One row per pixel, counted up from the panel's bottom edge.
            return (float) panel.getBottom() - axis.rowPositionOf (hz);
        }

        /** One pixel per cell of the traces. */
        void drawLevels (juce::Image& image) const
        {
            // Writes pixels straight into the image. Each trace is clipped to the panel size, and
            // row 0 lands on the panel's bottom pixel.
            for (const auto& [trace, panel] : { std::pair { data.input, inputPanel }, std::pair { data.output, outputPanel } })
            {
                juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
                const auto columns = std::min (spectrogramColumns, trace->getNumColumns());
                const auto rows = std::min (spectrogramRows, trace->getNumRows());

                for (int column = 0; column < columns; ++column)
                    for (int row = 0; row < rows; ++row)
                        pixels.setPixelColour (panel.getX() + column, panel.getBottom() - 1 - row, colourForLevel (trace->levelAt (column, row)));
            }
        }

        /** 1, 2 and 5 of each decade: faint lines across a panel, labelled where they do not crowd. */
        void drawFrequencyScale (const juce::Rectangle<int>& panel)
        {
            // Starts far away, so the lowest line always gets a label. Frequencies rise, so y
            // falls, and a label is only drawn at least 14 px above the previous one.
            auto lastLabelY = 1.0e9f;

            // This gives 20, 50, 100, 200 and so on up to 1 MHz. Only those between 20 Hz and
            // Nyquist are drawn.
            for (float decade = 10.0f; decade < 1.0e6f; decade *= 10.0f)
            {
                for (const auto step : { 2.0f, 5.0f, 10.0f })
                {
                    const auto hz = decade * step;
                    if (hz < SpectrogramTrace::lowestFrequency || hz > (float) data.sampleRate * 0.5f)
                        continue;

                    const auto y = yForFrequency (panel, hz);
                    g.setColour (juce::Colours::white.withAlpha (0.12f));
                    g.drawHorizontalLine ((int) std::round (y), (float) panel.getX(), (float) panel.getRight());

                    if (lastLabelY - y >= 14.0f)
                    {
                        g.setColour (textColour);
                        g.drawText (frequencyLabel (hz), juce::Rectangle<float> (0.0f, y - 8.0f, (float) panel.getX() - 8.0f, 16.0f),
                                    juce::Justification::centredRight, false);
                        lastLabelY = y;
                    }
                }
            }

            g.setColour (frameColour);
            // The frame sits one pixel outside the panel, so it covers no cell.
            g.drawRect (panel.expanded (1), 1);
        }

        void drawFrequencyScales()
        {
            for (const auto& panel : { inputPanel, outputPanel })
                drawFrequencyScale (panel);

            g.setColour (textColour);
            g.drawText ("Hz", juce::Rectangle<float> (0.0f, 8.0f, (float) spectrogramLeft - 8.0f, 16.0f), juce::Justification::centredRight, false);
        }

        /** Ticks under each panel, labelled under the output. */
        void drawTimeScale()
        {
            // timeGridStep chooses the tick spacing for this duration and width.
            const auto seconds = (double) totalSamples / data.sampleRate;
            const auto step = timeGridStep (seconds, (float) spectrogramColumns);

            // The small margin keeps the last tick despite rounding in the repeated additions.
            for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
            {
                const auto x = xForSample (t * data.sampleRate);
                g.setColour (frameColour.brighter (0.3f));
                for (const auto& panel : { inputPanel, outputPanel })
                    g.drawVerticalLine ((int) std::round (x), (float) panel.getBottom() + 1.0f, (float) panel.getBottom() + 5.0f);

                g.setColour (textColour);
                g.drawText (timeLabel (t, step),
                            juce::Rectangle<float> (x - 40.0f, (float) outputPanel.getBottom() + 7.0f, 80.0f, 16.0f),
                            juce::Justification::centred, false);
            }
        }

        /** Where the cutoff's path is sampled: every half pixel, and on both sides of each trigger. */
        std::vector<juce::int64> cutoffPathPositions() const
        {
            std::vector<juce::int64> positions;
            // Uses 2 × columns steps, so there are positions every half pixel, both ends included.
            const auto samplesPerStep = (double) totalSamples / (2.0 * spectrogramColumns);
            for (int i = 0; i <= 2 * spectrogramColumns; ++i)
                positions.push_back ((juce::int64) std::floor (i * samplesPerStep));

            for (const auto t : data.triggers)
            {
                // Adds the samples just before and at each trigger, so the jump back to start is
                // drawn as a near-vertical line. The sort interleaves these with the grid
                // positions.
                positions.push_back (std::max<juce::int64> (0, t - 1));
                positions.push_back (t);
            }

            std::sort (positions.begin(), positions.end());
            return positions;
        }

        /** The cutoff over the output: resting at stop, restarting at each trigger. */
        void drawCutoffPath()
        {
            const auto positions = cutoffPathPositions();
            juce::Path path;
            auto trigger = data.triggers.begin();

            for (const auto position : positions)
            {
                // Assumes data.triggers is in ascending order. After this loop, the trigger before
                // the iterator is the latest one at or before the current position.
                while (trigger != data.triggers.end() && *trigger <= position)
                    ++trigger;

                // Before the first trigger, -1 makes sweptCutoff rest at stop.
                const auto since = trigger == data.triggers.begin() ? juce::int64 { -1 } : position - *std::prev (trigger);
                const auto hz = sweptCutoff (data.sweep, data.sampleRate, since);
                const juce::Point<float> point { xForSample ((double) position), yForFrequency (outputPanel, hz) };

                if (position == positions.front())
                    path.startNewSubPath (point);
                else
                    path.lineTo (point);
            }

            // The path is clipped to the output panel. A wider dark stroke goes under the coloured
            // one, so the line stands out on any level.
            g.saveState();
            g.reduceClipRegion (outputPanel);
            g.setColour (juce::Colours::black.withAlpha (0.5f));
            g.strokePath (path, juce::PathStrokeType (3.2f));
            g.setColour (cutoffColour);
            g.strokePath (path, juce::PathStrokeType (1.4f));
            g.restoreState();
        }

        /** Above each panel. */
        void drawTriggers()
        {
            // Each trigger is marked just above both panels, at the same x.
            g.setColour (triggerColour);
            for (const auto t : data.triggers)
            {
                const auto x = xForSample ((double) t);

                for (const auto& panel : { inputPanel, outputPanel })
                    fillTriggerMark (g, x, (float) panel.getY() - 2.0f);
            }
        }

        /** Inside the panels' top left corners. */
        void drawCaptions()
        {
            // Matches the channel mean taken in add.
            const auto channels = data.numChannels == 1 ? juce::String ("mono") : "mean of " + juce::String (data.numChannels) + " channels";
            for (const auto& [text, panel] : { std::pair { juce::String ("input, ") + channels, inputPanel },
                                               std::pair { juce::String ("output, ") + channels, outputPanel } })
            {
                // The box is sized to the text plus 6 px of padding on each side.
                const auto box = juce::Rectangle<float> ((float) panel.getX() + 6.0f, (float) panel.getY() + 6.0f,
                                                         juce::GlyphArrangement::getStringWidth (g.getCurrentFont(), text) + 12.0f, 18.0f);
                g.setColour (background.withAlpha (0.75f));
                g.fillRoundedRectangle (box, 3.0f);
                g.setColour (juce::Colours::white);
                g.drawText (text, box, juce::Justification::centred, false);
            }
        }

        /** Beside both panels. */
        void drawColourScale()
        {
            // The bar runs from the top of the input panel to the bottom of the output panel, gap
            // included.
            const auto bar = juce::Rectangle<int> (inputPanel.getRight() + 18, inputPanel.getY(), 14, outputPanel.getBottom() - inputPanel.getY());
            for (int y = 0; y < bar.getHeight(); ++y)
            {
                // Pixel 0 is 0 dB and the bottom pixel is -90 dB, matching colourForLevel.
                const auto dB = ceilingDb - (ceilingDb - floorDb) * (float) y / (float) (bar.getHeight() - 1);
                g.setColour (colourForLevel (dB));
                g.fillRect (bar.getX(), bar.getY() + y, bar.getWidth(), 1);
            }

            g.setColour (frameColour);
            g.drawRect (bar.expanded (1), 1);
            g.setColour (textColour);

            // Ten ticks, every 10 dB from 0 down to -90, placed with the same mapping as the bar.
            for (auto dB = (int) ceilingDb; dB >= (int) floorDb; dB -= 10)
            {
                const auto y = (float) bar.getY() + (ceilingDb - (float) dB) / (ceilingDb - floorDb) * (float) (bar.getHeight() - 1);
                g.fillRect ((float) bar.getRight() + 1.0f, y, 4.0f, 1.0f);
                g.drawText (juce::String (dB), juce::Rectangle<float> ((float) bar.getRight() + 8.0f, y - 8.0f, 40.0f, 16.0f),
                            juce::Justification::centredLeft, false);
            }

            g.drawText ("dBFS", juce::Rectangle<float> ((float) bar.getX() - 10.0f, 8.0f, 60.0f, 16.0f), juce::Justification::centredLeft, false);
        }

        void drawTitleAndLegend()
        {
            g.setColour (juce::Colours::white);
            g.setFont (juce::FontOptions (14.0f, juce::Font::bold));
            // The title leaves 230 px on the right for the legend, and is shortened with an
            // ellipsis if it does not fit.
            g.drawText (data.title, juce::Rectangle<float> ((float) inputPanel.getX(), 6.0f, (float) spectrogramColumns - 230.0f, 22.0f),
                        juce::Justification::centredLeft, true);

            g.setFont (juce::FontOptions (12.0f));
            // The legend sits at the right of the title line, with its two entries 100 px apart.
            auto legendX = (float) inputPanel.getRight() - 210.0f;

            g.setColour (cutoffColour);
            g.fillRect (legendX, 16.0f, 18.0f, 2.0f);
            g.setColour (textColour);
            g.drawText ("cutoff", juce::Rectangle<float> (legendX + 24.0f, 7.0f, 60.0f, 20.0f), juce::Justification::centredLeft, false);
            legendX += 100.0f;

            g.setColour (triggerColour);
            fillTriggerMark (g, legendX + 9.0f, 18.0f);
            g.setColour (textColour);
            g.drawText ("trigger", juce::Rectangle<float> (legendX + 24.0f, 7.0f, 60.0f, 20.0f), juce::Justification::centredLeft, false);
        }

        juce::Graphics& g;
        const SpectrogramData& data;
        const SpectrogramTrace& axis;
        const juce::int64 totalSamples;
        const juce::Rectangle<int> inputPanel, outputPanel;
    };
}

juce::Image drawSpectrogram (const SpectrogramData& data)
{
    // Both traces are needed. The painter reads the output trace for the frequency axis.
    jassert (data.input != nullptr && data.output != nullptr);

    // A software RGB image, cleared at the start, so drawLevels can write its pixels directly.
    juce::Image image (juce::Image::RGB, spectrogramWidth, spectrogramHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    SpectrogramPainter (g, data).paint (image);
    return image;
}
}
