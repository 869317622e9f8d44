#pragma once

// One INPUT to one OUTPUT, in this process: the render itself, block by
// block as a DAW runs the plug-in, with the pictures and the saved state.

#include "CommandLine.h"
#include "PluginParameters.h"
#include "Vst3Host.h"

namespace tovo::render
{
    /** Renders options.inputs[0] into options.output with the settings as host
        changes on the first block. Every output is written whole or not at
        all. Returns the exit status; throws a Failure. */
    int renderOne (tovo::host::Instance& instance, const PluginParameters& parameters, const Options& options,
                   const ParameterChanges& changes);
}
