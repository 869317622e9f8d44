// The engine's output, bit for bit, over the whole table of cases: a
// fingerprint of every output sample and the meter after every block, held
// to the values stored in golden/engine-output.txt, in every form of the
// engine this machine runs: one file for every CPU and instruction set. A
// change to how the engine is written must keep every fingerprint; a change meant to alter the sound
// prints new ones (scripts/update-golden.sh) and says why in its
// commit.

#include "EngineCases.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace
{
    using namespace engine_cases;

    /** FNV-1a over 32-bit words. Every NaN counts as the same value: which
        NaN an operation returns is not part of the sound. */
    class Fingerprint
    {
    public:
        void add (float value) noexcept
        {
            uint32_t bits;

            if (std::isnan (value))
                bits = 0x7fc00000u;
            else
                std::memcpy (&bits, &value, sizeof (bits));

            for (int byte = 0; byte < 4; ++byte)
            {
                hash ^= (bits >> (8 * byte)) & 0xffu;
                hash *= 0x100000001b3ull;
            }
        }

        std::string text() const
        {
            char digits[17];
            std::snprintf (digits, sizeof (digits), "%016" PRIx64, hash);
            return digits;
        }

    private:
        uint64_t hash = 0xcbf29ce484222325ull;
    };

    /** name -> fingerprint, as stored. */
    const std::map<std::string, std::string>& storedFingerprints()
    {
        static const auto stored = []
        {
            std::map<std::string, std::string> entries;
            std::ifstream file (TOVO_GOLDEN_FILE);
            std::string line;

            while (std::getline (file, line))
            {
                std::istringstream fields (line);
                std::string name, value;

                if (line.empty() || line[0] == '#' || ! (fields >> name >> value))
                    continue;

                entries[name] = value;
            }

            return entries;
        }();

        return stored;
    }

    bool printing() { return std::getenv ("TOVO_PRINT_GOLDEN") != nullptr; }

    class EngineGolden : public ::testing::TestWithParam<FormCase> {};
}

TEST_P (EngineGolden, OutputIsTheStoredOneBitForBit)
{
    const auto form = GetParam().form;
    const auto& c = GetParam().c;

    tovo::Engine engine (form);
    ASSERT_EQ (engine.getForm(), form);
    Fingerprint fingerprint;

    run (c, [&] (double rate) { engine.prepare (rate, c.channels); },
         [&] (juce::AudioBuffer<float>& block, int64_t, const tovo::EngineSettings& settings)
         {
             const auto meter = engine.process (settings, block.getArrayOfWritePointers(), block.getNumChannels(), block.getNumSamples());

             for (int ch = 0; ch < block.getNumChannels(); ++ch)
                 for (int i = 0; i < block.getNumSamples(); ++i)
                     fingerprint.add (block.getSample (ch, i));

             fingerprint.add (meter);
             return true;
         });

    // Every form has the one fingerprint of its case.
    if (printing())
    {
        if (form == tovo::engine::bestForm())
            std::printf ("%s %s\n", c.name().c_str(), fingerprint.text().c_str());
        return;
    }

    const auto& stored = storedFingerprints();
    const auto entry = stored.find (c.name());
    ASSERT_NE (entry, stored.end()) << "no fingerprint stored for " << c.name() << " in " << TOVO_GOLDEN_FILE;
    EXPECT_EQ (fingerprint.text(), entry->second) << "the engine's output changed";
}

INSTANTIATE_TEST_SUITE_P (Table, EngineGolden, ::testing::ValuesIn (allFormCases()), CaseName());
