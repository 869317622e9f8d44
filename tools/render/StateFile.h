#pragma once

// What tovo-render accepts as --state: the plug-in's own state blob (with or
// without the framework wrapper's trailer, as a DAW stores it), or a
// .vstpreset of tovo. Everything is checked before the plug-in sees it: the
// plug-in quietly ignores what it cannot read, but a user who names a state
// file must hear that it was not used.

#include <cstddef>
#include <string>

namespace tovo::render
{
    enum class StateKind { blob, preset };

    struct StateCheck
    {
        StateKind kind = StateKind::blob;
        std::string problem;   // empty when the bytes are a state of tovo

        bool isValid() const { return problem.empty(); }
    };

    /** Checks framing, lengths, the XML document (read by the framework's own
        getXmlFromBinary) and its parameter IDs; for a preset also its class ID
        (32 hex digits) and chunk list. Never reads outside [data, data + size). */
    StateCheck checkState (const void* data, size_t size, const std::string& classId);

    /** How many leading bytes of a component state are the plug-in's own blob:
        what a DAW stores, less the framework wrapper's private trailer. The
        whole size when the bytes do not start with a blob whose header fits. */
    size_t blobLength (const void* data, size_t size);
}
