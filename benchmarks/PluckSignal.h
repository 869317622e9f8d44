#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Decaying plucks of a bass line: every trigger fires, the sweep runs and the
// gate closes in the tails. Deterministic, so runs compare. The workload of
// every cost measurement, tovo's and its peers'.
inline float pluckSample (int64_t n, double sampleRate)
{
    const auto t = (double) n / sampleRate;
    const auto period = 0.5;                                // one pluck every 500 ms
    const auto sinceStart = std::fmod (t, period);
    const int note = (int) (t / period) % 4;
    const double frequencies[] { 55.0, 82.41, 73.42, 65.41 };
    const auto envelope = std::exp (-sinceStart * 9.0);
    return (float) (0.8 * envelope * std::sin (2.0 * 3.14159265358979 * frequencies[note] * sinceStart));
}

// The workload's length and rate: ten seconds at 48 kHz.
constexpr double workloadRate = 48000.0;
constexpr int workloadFrames = 480000;

// All three voices in the mix, so that every part of the engine does its
// work. Their ranges are 0 to 1: a value is also its normalised value.
struct VoiceSetting { const char* id; float value; };
constexpr VoiceSetting everyVoice[] { { "oct", 0.4f }, { "sub", 0.6f }, { "sqr", 0.3f } };

/** A workload's arguments: [stereo|mono] [BLOCK_SIZE], stereo and 512 unless given. */
struct WorkloadArguments
{
    WorkloadArguments (int argc, char** argv)
        : channels (argc > 1 && std::strcmp (argv[1], "mono") == 0 ? 1 : 2),
          blockSize (argc > 2 ? std::atoi (argv[2]) : 512)
    {
    }

    bool isValid() const { return blockSize >= 1; }

    int channels, blockSize;
};
