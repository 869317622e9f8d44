#pragma once

// tovo's parameters, one row each: the processor builds its parameter tree
// from this table, the editor binds its faders by these IDs, and the hosts
// and tools of this project name parameters through it. Adding a parameter
// is one row here (and what the engine and the editor do with it).
//
// Plain C++ on purpose: code that must not see the framework's headers
// (the VST3 host built on Steinberg's SDK) includes it too.

#include <cstddef>
#include <string_view>

namespace tovo
{
    struct ParameterSpec
    {
        const char* id;    // in the tree, the saved state and the host's hashed ID
        const char* name;  // as hosts show it
        float minimum, maximum, step, skew, defaultValue;
    };

    /** The host's order: each parameter's index in the processor's list. */
    enum class Parameter { trigger, attack, dry, oct, sub, sqr, res, start, stop, rate, out };

    inline constexpr ParameterSpec parameterTable[] {
        { "trigger", "Trigger",      0.005f, 0.5f,    0.0f, 0.4f,  0.05f   },
        { "attack",  "Attack Delay", 1.0f,   1500.0f, 0.0f, 0.35f, 5.0f    },
        { "dry",     "Signal",       0.0f,   1.0f,    0.0f, 1.0f,  0.8f    },
        { "oct",     "Octave",       0.0f,   1.0f,    0.0f, 1.0f,  0.0f    },
        { "sub",     "Sub Octave",   0.0f,   1.0f,    0.0f, 1.0f,  0.0f    },
        { "sqr",     "Square Wave",  0.0f,   1.0f,    0.0f, 1.0f,  0.0f    },
        { "res",     "Resonance",    0.707f, 12.0f,   0.0f, 0.5f,  2.0f    },
        { "start",   "Start Freq",   60.0f,  8000.0f, 0.0f, 0.3f,  200.0f  },
        { "stop",    "Stop Freq",    60.0f,  8000.0f, 0.0f, 0.3f,  3000.0f },
        { "rate",    "Rate",         20.0f,  4000.0f, 0.0f, 0.35f, 300.0f  },
        { "out",     "Output",       -24.0f, 12.0f,   0.1f, 1.0f,  0.0f    },
    };

    inline constexpr int numParameters = (int) std::size (parameterTable);

    constexpr const ParameterSpec& specOf (Parameter p) noexcept { return parameterTable[(int) p]; }
    constexpr const char* idOf (Parameter p) noexcept             { return specOf (p).id; }

    /** The row of an ID, or nullptr for an ID tovo does not have. */
    constexpr const ParameterSpec* findParameter (std::string_view id) noexcept
    {
        for (const auto& spec : parameterTable)
            if (id == spec.id)
                return &spec;

        return nullptr;
    }

    static_assert (numParameters == (int) Parameter::out + 1
                    && std::string_view (idOf (Parameter::trigger)) == "trigger"
                    && std::string_view (idOf (Parameter::res)) == "res"
                    && std::string_view (idOf (Parameter::out)) == "out",
                   "Parameter names the table's rows in order");
}
