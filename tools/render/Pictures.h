#pragma once

// What a render gathers for its pictures, block by block, and the pictures
// drawn from it as PNG files.

#include "AudioFile.h"
#include "LevelPlot.h"
#include "Spectrogram.h"

#include <optional>
#include <vector>

namespace tovo::render
{
    /** The level traces, the trigger instants and, when asked for, the spectra
        of the input and the output. Nothing here holds the whole file. */
    struct Rendered
    {
        Rendered (const AudioSource& source, float triggerLevel, bool withSpectra);

        /** Takes a block of the input, before the plug-in processes it. */
        void addInput (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position);

        /** Takes the same block as the plug-in left it. */
        void addOutput (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position);

        /** Completes the spectra once the last block is in. */
        void finish();

        PeakTrace input, output;
        TriggerFinder triggers;
        std::optional<SpectrogramTrace> inputSpectrum, outputSpectrum;
        juce::int64 frames = 0;
    };

    /** The level plot, as PNG bytes. Throws a Failure. */
    std::vector<char> levelPlotPng (const Rendered& rendered, const AudioSource& source, const juce::String& title);

    /** The spectrogram with the cutoff's path for these sweep settings, as PNG bytes. Throws a Failure. */
    std::vector<char> spectrogramPng (const Rendered& rendered, const AudioSource& source, const SweepSettings& sweep,
                                      const juce::String& title);
}
