// Fuzzes setStateInformation with arbitrary blocks. After every input the
// eleven parameters must be finite and in range, and saving then restoring
// must reproduce the same block.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
    // Deliberately never destroyed: libFuzzer leaves through exit(), where the
    // framework's own statics may already be gone. Both stay reachable, so the
    // leak checker does not count them.
    juce::ScopedJuceInitialiser_GUI* juceInitialiser = nullptr;
    TovoAudioProcessor* processor = nullptr;

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "state fuzzer: %s\n", what);
            std::abort();
        }
    }

    void checkParameters (TovoAudioProcessor& p)
    {
        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            const auto raw = p.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();
            check (std::isfinite (raw), "parameter not finite");
            check (raw >= range.start && raw <= range.end, "parameter out of range");
            check (std::isfinite (param->getValue()), "normalised value not finite");
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    processor = new TovoAudioProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = *processor;
    p.setStateInformation (data, (int) size);
    checkParameters (p);

    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    p.setStateInformation (first.getData(), (int) first.getSize());
    checkParameters (p);
    p.getStateInformation (second);
    check (first == second, "save/restore round trip not stable");
    return 0;
}
