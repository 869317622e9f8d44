// Bounded mutation run against the bundle's component setState, through the
// host: valid state streams (processor blob + framework trailer) are damaged
// at random and fed back. Any crash fails the run; afterwards every parameter
// must still be a finite normalised value. A count of executions and a seed,
// never a time, bound the run, so it does the same on any machine.
//
//   tovo_state_stream_fuzz EXECUTIONS [SEED]

#include "Vst3Host.h"

#include <cmath>
#include <cstdio>
#include <random>

using namespace Steinberg;
using namespace Steinberg::Vst;

int main (int argc, char** argv)
{
    const auto runs = argc > 1 ? std::atol (argv[1]) : 10000L;
    std::mt19937 random (argc > 2 ? (unsigned) std::atoi (argv[2]) : 1u);

    std::string error;
    auto module = tovo::host::loadModule (tovo::host::defaultBundlePath(), error);
    if (module == nullptr)
    {
        std::fprintf (stderr, "cannot load bundle: %s\n", error.c_str());
        return 1;
    }

    tovo::host::Instance instance (*module);
    if (! instance.isValid() || ! instance.start (48000.0, 64, 2))
        return 1;

    // Seeds: the fresh state and one after automation.
    std::vector<std::vector<char>> seeds { instance.getComponentState() };
    {
        std::vector<std::pair<ParamID, double>> changes;
        for (const auto* id : { "start", "stop", "res", "out", "dry" })
            changes.emplace_back (tovo::host::hashParameterID (id), 0.77);
        std::vector<std::vector<float>> audio (2, std::vector<float> (64));
        instance.process (audio, 64, changes);
        seeds.push_back (instance.getComponentState());
    }

    auto pick = [&] (size_t n) { return n == 0 ? (size_t) 0 : (size_t) (random() % n); };
    long executions = 0;

    while (executions < runs)
    {
        auto bytes = seeds[pick (seeds.size())];

        for (int m = 0, n = 1 + (int) pick (4); m < n; ++m)
        {
            switch (pick (6))
            {
                case 0: if (! bytes.empty()) bytes[pick (bytes.size())] ^= (char) (1 << pick (8)); break;
                case 1: bytes.resize (pick (bytes.size() + 1)); break;
                case 2: if (! bytes.empty()) bytes[pick (bytes.size())] = (char) random(); break;
                case 3: bytes.insert (bytes.begin() + (long) pick (bytes.size() + 1), (char) random()); break;
                case 4: // the trailer's size field
                    if (bytes.size() >= 23)
                        for (int i = 0; i < 8; ++i)
                            bytes[bytes.size() - 23 + (size_t) i] = (char) random();
                    break;
                default: // the blob's length field
                    if (bytes.size() >= 8)
                        for (int i = 4; i < 8; ++i)
                            bytes[(size_t) i] = (char) random();
                    break;
            }
        }

        instance.setComponentState (bytes);
        ++executions;

        for (int32 i = 0; i < instance.getController().getParameterCount(); ++i)
        {
            ParameterInfo info {};
            instance.getController().getParameterInfo (i, info);
            const auto v = instance.getParamNormalized (info.id);
            if (! std::isfinite (v) || v < 0.0 || v > 1.0)
            {
                std::fprintf (stderr, "parameter %d out of range after input %ld: %f\n", (int) info.id, executions, v);
                return 1;
            }
        }
    }

    std::printf ("state stream fuzz: %ld executions, no crash\n", executions);
    return 0;
}
