// The same ten seconds of plucks as tovo_render_10s, through the built
// bundle's VST3 process call as a DAW makes it, with a playing transport's
// process context (position, tempo, time signature) on every call: the
// framework's wrapper around processBlock included. callgrind counts the
// plug-in's process().
//
//   tovo_vst3_render_10s [stereo|mono] [BLOCK_SIZE]   default: stereo, 512
//   (the bundle: $TOVO_VST3_BUNDLE, else the build's)

#include "PluckSignal.h"
#include "Vst3Host.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const WorkloadArguments arguments (argc, argv);

    if (! arguments.isValid())
        return 2;

    const auto channels = arguments.channels, blockSize = arguments.blockSize;

    std::string error;
    const auto module = tovo::host::loadModule (tovo::host::defaultBundlePath(), error);

    if (module == nullptr)
    {
        std::fprintf (stderr, "cannot load the bundle: %s\n", error.c_str());
        return 1;
    }

    tovo::host::Instance instance (*module);

    if (! instance.isValid() || ! instance.start (workloadRate, blockSize, channels))
    {
        std::fprintf (stderr, "the plug-in did not start\n");
        return 1;
    }

    instance.playTransport();

    std::vector<std::pair<Steinberg::Vst::ParamID, double>> voices;

    for (const auto& [id, value] : everyVoice)
        voices.emplace_back (tovo::host::hashParameterID (id), value);

    std::vector<std::vector<float>> block ((size_t) channels, std::vector<float> ((size_t) blockSize));
    double checksum = 0.0;

    for (int start = 0; start < workloadFrames; start += blockSize)
    {
        const auto n = std::min (blockSize, workloadFrames - start);

        for (auto& channel : block)
            for (int i = 0; i < n; ++i)
                channel[(size_t) i] = pluckSample (start + i, workloadRate);

        if (! instance.process (block, n, start == 0 ? voices : decltype (voices) {}))
        {
            std::fprintf (stderr, "process failed\n");
            return 1;
        }

        checksum += (double) block[0][(size_t) n - 1];
    }

    instance.stop();
    std::printf ("rendered %d %s frames in blocks of %d, checksum %.9g\n",
                 workloadFrames, channels == 1 ? "mono" : "stereo", blockSize, checksum);
    return 0;
}
