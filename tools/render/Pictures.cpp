/*
 * Collects the level traces, trigger instants and optional spectra of a render block by block, and
 * turns them into PNG bytes. A caller feeds each block to addInput before the plug-in runs and to
 * addOutput after it, calls finish once after the last block, and only then asks for pictures. The
 * spectra exist only when withSpectra was set, and spectrogramPng reads both, so it needs a
 * Rendered built with them.
 */
#include "Pictures.h"

#include "PluginParameters.h"

#include <cmath>

namespace tovo::render
{
namespace
{
    std::vector<char> pngOf (const juce::Image& image)
    {
        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (image, png))
            throw Failure ("cannot encode a picture");

        const auto* data = static_cast<const char*> (png.getData());
        // Copies the encoded bytes out of the stream, so the vector outlives it.
        return { data, data + png.getDataSize() };
    }
}

Rendered::Rendered (const AudioSource& source, float triggerLevel, bool withSpectra)
    : input (plotColumns, source.length()),
      output (plotColumns, source.length()),
      triggers ((double) source.sampleRate(), triggerLevel)
{
    if (withSpectra)
    {
        // Both spectra are created together, so finish can test just one of them.
        inputSpectrum.emplace (source.sampleRate(), source.length(), spectrogramColumns, spectrogramRows);
        outputSpectrum.emplace (source.sampleRate(), source.length(), spectrogramColumns, spectrogramRows);
    }
}

void Rendered::addInput (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
{
    // Triggers are found on the input only; the output feeds just its level trace and spectrum.
    triggers.add (block, numSamples, position);
    input.add (block, numSamples, position);
    if (inputSpectrum)
        inputSpectrum->add (block, numSamples, position);
}

void Rendered::addOutput (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
{
    output.add (block, numSamples, position);
    if (outputSpectrum)
        outputSpectrum->add (block, numSamples, position);
}

void Rendered::finish()
{
    if (inputSpectrum)
    {
        inputSpectrum->finish();
        outputSpectrum->finish();
    }
}

std::vector<char> levelPlotPng (const Rendered& rendered, const AudioSource& source, const juce::String& title)
{
    LevelPlotData plot;
    plot.input = &rendered.input;
    plot.output = &rendered.output;
    plot.totalSamples = source.length();
    plot.sampleRate = source.sampleRate();
    plot.triggers = rendered.triggers.getInstants();
    plot.title = title;
    return pngOf (drawLevelPlot (plot));
}

std::vector<char> spectrogramPng (const Rendered& rendered, const AudioSource& source, const SweepSettings& sweep,
                                  const juce::String& title)
{
    SpectrogramData picture;
    picture.input = &*rendered.inputSpectrum;
    picture.output = &*rendered.outputSpectrum;
    picture.totalSamples = source.length();
    picture.sampleRate = source.sampleRate();
    picture.numChannels = source.numChannels();
    picture.triggers = rendered.triggers.getInstants();
    picture.sweep = sweep;
    // Rounds to two decimals before formatNumber trims zeros: 1234.5678 shows as "1234.57" and 500
    // as "500".
    const auto shown = [] (float value) { return formatNumber (std::round (value * 100.0) / 100.0); };
    picture.title = title + "    start " + shown (sweep.start) + " Hz, stop " + shown (sweep.stop)
                  + " Hz, rate " + shown (sweep.rateMs) + " ms";
    return pngOf (drawSpectrogram (picture));
}
}
