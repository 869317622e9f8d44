#pragma once

#include "EngineCore.h"

#include <optional>
#include <string_view>

/** The forms of the engine's steps, each compiled in a translation unit of
    its own for its instruction set, and the choice between them. Every form
    computes the same output, bit for bit; they differ in speed.
*/
namespace tovo::engine
{
    enum class Form
    {
        portable,   // xsimd's default architecture, no intrinsics of our own: every CPU
        sse2,       // the x86-64 baseline
        avx2        // x86-64 with AVX2 (without FMA)
    };

    /** The forms this build has, in the order above. */
    struct Forms
    {
        const Form* begin() const noexcept;
        const Form* end() const noexcept;
    };

    Forms allForms() noexcept;

    const char* nameOf (Form) noexcept;
    std::optional<Form> formNamed (std::string_view name) noexcept;

    /** Whether this build has the form and this machine can run it. */
    bool canRun (Form) noexcept;

    /** The fastest form this machine runs. */
    Form bestForm() noexcept;

    /** The environment variable that forces a form, for tests and measurements. */
    inline constexpr const char* formVariable = "TOVO_ENGINE_FORM";

    /** The form an engine takes: the one $TOVO_ENGINE_FORM names where this
        machine runs it, else the best. */
    Form chosenForm() noexcept;

    /** The form's loop over a block's chunks of one or two channels; the
        form must run here. */
    ChunkLoop chunkLoopOf (Form, int numChannels) noexcept;

   #define TOVO_DECLARE_ENGINE_FORM(form) \
    namespace form \
    { \
        float processMono (Core&, int numSamples) noexcept; \
        float processStereo (Core&, int numSamples) noexcept; \
    }

    TOVO_DECLARE_ENGINE_FORM (portable)
   #if TOVO_ENGINE_X86
    TOVO_DECLARE_ENGINE_FORM (sse2)
    TOVO_DECLARE_ENGINE_FORM (avx2)
   #endif
   #undef TOVO_DECLARE_ENGINE_FORM
}
