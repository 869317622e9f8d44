// Fuzzes tovo-render's reading of --state files: the plug-in's state blob, as
// saved by the tool or stored by a DAW with the framework's trailer, and
// .vstpreset files. Whatever the bytes, the check must answer without reading
// outside them, and what it accepts must be framed as it says.

#include "StateFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    constexpr const char* tovoClass = "ABCDEF019182FAEB506C6376546F766F";

    void check (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "render state fuzzer: %s\n", what);
            std::abort();
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto result = tovo::render::checkState (data, size, tovoClass);

    if (result.isValid())
    {
        const auto* magic = result.kind == tovo::render::StateKind::preset ? "VST3" : "VC2!";
        check (size >= 9 && std::memcmp (data, magic, 4) == 0, "accepted bytes without their header");
    }

    return 0;
}
