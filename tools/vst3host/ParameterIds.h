#pragma once

namespace tovo::host
{
    /** tovo's parameter IDs in the order the host lists them. A host sees only
        their hashes, so whoever names parameters needs this list. */
    inline const char* const parameterIds[] { "trigger", "attack", "dry", "oct", "sub", "sqr",
                                              "res", "start", "stop", "rate", "out" };
}
