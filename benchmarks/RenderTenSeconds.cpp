// Renders ten seconds of plucks at 48 kHz through processBlock, every voice
// on: a fixed workload whose instruction count callgrind measures.
//
//   tovo_render_10s [stereo|mono] [BLOCK_SIZE]      default: stereo, 512
//   tovo_render_10s --forms      the engine's forms this machine runs, a line each
//
// The engine takes its form as the plug-in does: $TOVO_ENGINE_FORM, else the
// best this machine runs.

#include "PluckInput.h"

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc > 1 && std::strcmp (argv[1], "--forms") == 0)
    {
        for (const auto form : tovo::engine::allForms())
            if (tovo::engine::canRun (form))
                std::printf ("%s\n", tovo::engine::nameOf (form));

        return 0;
    }

    const WorkloadArguments arguments (argc, argv);

    if (! arguments.isValid())
        return 2;

    const auto channels = arguments.channels, blockSize = arguments.blockSize;

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TovoAudioProcessor proc;

    useChannels (proc, channels);

    mixInEveryVoice (proc);

    proc.prepareToPlay (workloadRate, blockSize);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    double checksum = 0.0;

    for (int start = 0; start < workloadFrames; start += blockSize)
    {
        const auto n = std::min (blockSize, workloadFrames - start);
        block.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, pluckSample (start + i, workloadRate));

        proc.processBlock (block, midi);
        checksum += (double) block.getSample (0, n - 1);
    }

    std::printf ("rendered %d %s frames in blocks of %d, checksum %.9g\n",
                 workloadFrames, channels == 1 ? "mono" : "stereo", blockSize, checksum);
    return 0;
}
