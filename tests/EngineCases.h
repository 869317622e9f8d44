#pragma once

// The table of runs the engine is held to: signals, sample rates, channel
// counts, block sizes and the derived voices off or on, each with parameter
// changes between blocks and a re-prepare at another rate halfway through.
// The oracle test runs every case against the straightforward engine, the
// golden test against the stored fingerprint of its output.

#include "TestUtilities.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace engine_cases
{
    using Signal = float (*) (int channel, int64_t i, double fs, int64_t length);

    inline float plucks (int channel, int64_t i, double fs, int64_t)
    {
        // A bass line plucked every 125 ms, the right channel a little later and softer.
        const auto t = (double) i / fs - (channel == 1 ? 0.003 : 0.0);
        if (t < 0.0)
            return 0.0f;

        const auto sinceStart = std::fmod (t, 0.125);
        const double notes[] { 55.0, 82.41, 73.42, 110.0, 65.41 };
        const auto note = notes[(int) (t / 0.125) % 5];
        const auto level = channel == 1 ? 0.6 : 0.8;
        return (float) (level * std::exp (-sinceStart * 18.0) * std::sin (juce::MathConstants<double>::twoPi * note * sinceStart));
    }

    inline float bursts (int channel, int64_t i, double fs, int64_t)
    {
        // 15 ms of noise every 60 ms, at levels from loud to barely there.
        const auto burst = (int64_t) ((double) i / (0.06 * fs));
        const auto inBurst = (double) i - (double) burst * 0.06 * fs < 0.015 * fs;
        auto hash = (uint32_t) i * 2654435761u ^ (uint32_t) channel * 0x9e3779b9u;
        hash ^= hash >> 15;
        hash *= 0x2c1b3c6du;
        hash ^= hash >> 12;
        const auto noise = (float) hash / 4294967296.0f * 2.0f - 1.0f;
        const float levels[] { 0.9f, 0.05f, 0.3f, 0.004f, 0.6f };
        return inBurst ? noise * levels[burst % 5] : 0.0f;
    }

    inline float chirp (int channel, int64_t i, double fs, int64_t length)
    {
        // Exponential sweep from 20 Hz to the cutoff ceiling over the run.
        const auto duration = (double) length / fs;
        const auto k = std::log (0.45 * fs / 20.0) / duration;
        const auto t = (double) i / fs;
        const auto phase = juce::MathConstants<double>::twoPi * 20.0 * (std::exp (k * t) - 1.0) / k;
        return (float) ((channel == 1 ? 0.4 : 0.5) * std::sin (phase));
    }

    inline float nearTheGate (int channel, int64_t i, double fs, int64_t length)
    {
        // A 90 Hz tone whose level rises from 0.001 to 0.008 and falls back,
        // through the gate's opening and the lowest trigger threshold.
        const auto position = (double) i / (double) length;
        const auto level = 0.001 + 0.007 * std::sin (juce::MathConstants<double>::pi * position);
        return (float) (level * std::sin (juce::MathConstants<double>::twoPi * (channel == 1 ? 91.0 : 90.0) * (double) i / fs));
    }

    inline float silence (int, int64_t, double, int64_t) { return 0.0f; }

    inline float fullScaleSquare (int channel, int64_t i, double fs, int64_t)
    {
        const auto frequency = channel == 1 ? 150.0 : 100.0;
        return std::fmod ((double) i * frequency / fs, 1.0) < 0.5 ? 1.0f : -1.0f;
    }

    inline float poisoned (int channel, int64_t i, double fs, int64_t length)
    {
        // Plucks with a few non-finite samples a third of the way in.
        const auto at = length / 3;
        if (i == at)
            return std::numeric_limits<float>::quiet_NaN();
        if (i == at + 5)
            return channel == 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        return plucks (channel, i, fs, length);
    }

    struct NamedSignal { const char* name; Signal signal; };

    inline const NamedSignal signals[] {
        { "plucks", plucks }, { "bursts", bursts }, { "chirp", chirp }, { "nearTheGate", nearTheGate },
        { "silence", silence }, { "fullScaleSquare", fullScaleSquare }, { "nonFinite", poisoned },
    };

    struct Settings { const char* id; float value; };

    /** Parameter values, and the changes made between blocks as the run goes on. */
    struct Schedule
    {
        double at; // fraction of the run
        std::vector<Settings> settings;
    };

    inline std::vector<Schedule> scheduleFor (bool voicesOn)
    {
        const auto voice = [voicesOn] (float v) { return voicesOn ? v : 0.0f; };

        return {
            { 0.0,  { { "trigger", 0.02f }, { "attack", 10.0f }, { "dry", 0.8f }, { "res", 6.0f }, { "start", 150.0f },
                      { "stop", 5000.0f }, { "rate", 120.0f }, { "out", 6.0f },
                      { "oct", voice (0.4f) }, { "sub", voice (0.6f) }, { "sqr", voice (0.3f) } } },
            { 0.3,  { { "res", 12.0f }, { "start", 8000.0f }, { "stop", 60.0f }, { "rate", 20.0f }, { "trigger", 0.005f },
                      { "out", -12.0f }, { "dry", 0.3f }, { "oct", voice (1.0f) }, { "sub", voice (0.2f) }, { "sqr", 0.0f } } },
            { 0.6,  { { "res", 0.707f }, { "start", 60.0f }, { "stop", 8000.0f }, { "rate", 4000.0f }, { "attack", 1.0f },
                      { "out", 12.0f }, { "dry", 1.0f }, { "oct", 0.0f }, { "sub", voice (1.0f) }, { "sqr", voice (1.0f) } } },
            { 0.85, { { "attack", 1500.0f }, { "trigger", 0.5f }, { "rate", 20.0f }, { "dry", 0.0f }, { "res", 2.0f } } },
        };
    }

    struct Case
    {
        const NamedSignal* signal;
        double sampleRate;
        int channels;
        int blockSize;
        bool voicesOn;

        /** A name gtest and ctest accept: plucks_48000Hz_stereo_blocks512_voicesOn. */
        std::string name() const
        {
            return std::string (signal->name) + "_" + std::to_string ((int) sampleRate) + "Hz_"
                 + (channels == 1 ? "mono" : "stereo") + "_blocks" + std::to_string (blockSize)
                 + (voicesOn ? "_voicesOn" : "_voicesOff");
        }
    };

    /** A case run by one form of the engine. */
    struct FormCase
    {
        tovo::engine::Form form;
        Case c;

        /** avx2_plucks_48000Hz_stereo_blocks512_voicesOn */
        std::string name() const { return std::string (tovo::engine::nameOf (form)) + "_" + c.name(); }
    };

    inline std::vector<Case> allCases()
    {
        std::vector<Case> cases;

        for (const auto voicesOn : { false, true })
            for (const auto& signal : signals)
                for (const auto fs : { 44100.0, 48000.0, 96000.0 })
                    for (const auto channels : { 1, 2 })
                        for (const auto blockSize : { 1, 7, 8, 100, 512, 513, 4096 })
                            cases.push_back ({ &signal, fs, channels, blockSize, voicesOn });

        return cases;
    }

    /** Every case, in every form of the engine this machine runs. */
    inline std::vector<FormCase> allFormCases()
    {
        std::vector<FormCase> cases;

        for (const auto form : tovo::engine::allForms())
            if (tovo::engine::canRun (form))
                for (const auto& c : allCases())
                    cases.push_back ({ form, c });

        return cases;
    }

    /** Drives one case: sets the scheduled parameters as a host does (on a
        processor's parameters, which round them as they would be in a
        session), calls prepare (rate) where the engines must be prepared, and
        process (block, position, settings) for every block of input, with
        the settings in force. Stops early when process returns false. */
    template <typename Prepare, typename Process>
    void run (const Case& c, Prepare&& prepare, Process&& process)
    {
        TovoAudioProcessor parameters;
        tovo::EngineSettings settings;

        const auto fs = c.sampleRate;
        const auto schedule = scheduleFor (c.voicesOn);
        const auto length = (int64_t) (0.25 * fs);
        const auto reprepareAt = length / 2;
        const auto otherRate = fs < 46000.0 ? 48000.0 : (fs < 72000.0 ? 96000.0 : 44100.0);

        size_t nextChange = 0;
        bool reprepared = false;
        juce::AudioBuffer<float> block (c.channels, c.blockSize);

        for (int64_t position = 0; position < length; position += c.blockSize)
        {
            while (nextChange < schedule.size() && (double) position >= schedule[nextChange].at * (double) length)
            {
                for (const auto& s : schedule[nextChange].settings)
                    setParameter (parameters, s.id, s.value);

                settings = settingsOf (parameters);

                if (nextChange++ == 0)
                    prepare (fs);
            }

            if (! reprepared && position >= reprepareAt)
            {
                prepare (otherRate);
                reprepared = true;
            }

            const auto n = (int) std::min<int64_t> (c.blockSize, length - position);
            block.setSize (c.channels, n, false, false, true);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, c.signal->signal (ch, position + i, fs, length));

            if (! process (block, position, std::as_const (settings)))
                return;
        }
    }

    /** Names a case in a parameterised test. */
    struct CaseName
    {
        template <typename ParamInfo>
        std::string operator() (const ParamInfo& info) const { return info.param.name(); }
    };
}
