/*
 * Maps each engine form compiled into this build to its name and its mono and stereo chunk loops,
 * and picks the form an engine runs. chosenForm honours the form named in the environment if this
 * machine can run it, else falls back to bestForm; chunkLoopOf then fetches that form's loop.
 * entries and formsInBuild sit under the same #if, so they list the same forms.
 */
#include "EngineForms.h"

#include <cstdlib>
#include <iterator>

namespace tovo::engine
{
namespace
{
    struct FormEntry
    {
        Form form;
        const char* name;
        ChunkLoop mono, stereo;
    };

    constexpr FormEntry entries[] {
        { Form::portable, "portable", portable::processMono, portable::processStereo },
       #if TOVO_ENGINE_X86
        { Form::sse2,     "sse2",     sse2::processMono,     sse2::processStereo },
        { Form::avx2,     "avx2",     avx2::processMono,     avx2::processStereo },
       #endif
    };

    constexpr Form formsInBuild[] {
        Form::portable,
       #if TOVO_ENGINE_X86
        Form::sse2, Form::avx2,
       #endif
    };

    // Returns nullptr for a form this build lacks, such as avx2 when TOVO_ENGINE_X86 is 0.
    const FormEntry* entryOf (Form form) noexcept
    {
        for (const auto& entry : entries)
            if (entry.form == form)
                return &entry;

        return nullptr;
    }
}

const Form* Forms::begin() const noexcept { return std::begin (formsInBuild); }
const Form* Forms::end() const noexcept   { return std::end (formsInBuild); }

Forms allForms() noexcept { return {}; }

const char* nameOf (Form form) noexcept
{
    const auto* entry = entryOf (form);
    return entry != nullptr ? entry->name : "unknown";
}

// An exact, case-sensitive match on the names in entries; any other name gives an empty optional.
std::optional<Form> formNamed (std::string_view name) noexcept
{
    for (const auto& entry : entries)
        if (name == entry.name)
            return entry.form;

    return {};
}

bool canRun (Form form) noexcept
{
    if (entryOf (form) == nullptr)
        return false;

   #if TOVO_ENGINE_X86
    // Only avx2 needs a runtime check; every other compiled form runs on any machine this build
    // targets.
    if (form == Form::avx2)
    {
        // Also asks whether the operating system saves the AVX registers.
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2");
    }
   #endif

    return true;
}

Form bestForm() noexcept
{
   #if TOVO_ENGINE_X86
    return canRun (Form::avx2) ? Form::avx2 : Form::sse2;
   #else
    return Form::portable;
   #endif
}

Form chosenForm() noexcept
{
    // A name that matches no form, or names one this machine cannot run, is ignored and the best
    // form is used.
    if (const auto* named = std::getenv (formVariable))
        if (const auto form = formNamed (named); form && canRun (*form))
            return *form;

    return bestForm();
}

ChunkLoop chunkLoopOf (Form form, int numChannels) noexcept
{
    jassert (canRun (form) && (numChannels == 1 || numChannels == 2));
    const auto* entry = entryOf (form);

    // Where jassert is compiled out, a form missing from the build falls back to the first entry,
    // portable.
    if (entry == nullptr)
        entry = entries;

    // Any channel count other than 1 takes the stereo loop.
    return numChannels == 1 ? entry->mono : entry->stereo;
}
}
