// Renders ten seconds of plucks at 48 kHz in blocks of 512, stereo or with
// "mono" as its argument: a fixed workload whose instruction count callgrind
// measures.

#include "PluckInput.h"
#include "PluginProcessor.h"

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    const auto channels = argc > 1 && std::strcmp (argv[1], "mono") == 0 ? 1 : 2;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TovoAudioProcessor proc;

    useChannels (proc, channels);

    mixInEveryVoice (proc);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512, frames = 480000;
    proc.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    double checksum = 0.0;

    for (int start = 0; start < frames; start += blockSize)
    {
        const auto n = std::min (blockSize, frames - start);
        block.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, pluckSample (start + i, sampleRate));

        proc.processBlock (block, midi);
        checksum += (double) block.getSample (0, n - 1);
    }

    std::printf ("rendered %d %s frames, checksum %.9g\n", frames, channels == 1 ? "mono" : "stereo", checksum);
    return 0;
}
