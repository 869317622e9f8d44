#pragma once

// --state and --save-state: a saved state read, checked and handed to the
// plug-in, and the plug-in's state in the form the file's name asks for.

#include "Vst3Host.h"

#include <string>
#include <vector>

namespace tovo::render
{
    /** Reads the file, checks that it is a state of tovo and applies it. Throws a Failure. */
    void loadState (const tovo::host::Instance& instance, const std::string& path);

    /** A .vstpreset when the path ends so, else the plug-in's own state blob
        (the component state without the framework wrapper's trailer). Throws a Failure. */
    std::vector<char> stateToSave (const tovo::host::Instance& instance, const std::string& path);
}
