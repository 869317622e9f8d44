// Renders ten seconds of stereo plucks at 48 kHz in blocks of 512: a fixed
// workload whose instruction count callgrind measures.

#include "PluckInput.h"
#include "PluginProcessor.h"

#include <cstdio>

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TovoAudioProcessor proc;

    mixInEveryVoice (proc);

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512, frames = 480000;
    proc.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    double checksum = 0.0;

    for (int start = 0; start < frames; start += blockSize)
    {
        const auto n = std::min (blockSize, frames - start);
        block.setSize (2, n, false, false, true);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, pluckSample (start + i, sampleRate));

        proc.processBlock (block, midi);
        checksum += (double) block.getSample (0, n - 1);
    }

    std::printf ("rendered %d stereo frames, checksum %.9g\n", frames, checksum);
    return 0;
}
