#pragma once

// Several inputs into one folder. Every file is rendered by a process of its
// own, started as `tovo-render [the per-file options] INPUT OUTPUT`, so that
// each is exactly what it would be alone, and several run at once.

#include "CommandLine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovo::render
{
    struct BatchItem
    {
        std::string input, output;
        int64_t frames = 0; // for the progress; 0 when the input cannot be read
    };

    /** Each input with its output. Every conflict (a missing folder, an output
        that exists or is an input, two inputs of one name) is found here, and
        all of them are thrown together in one Failure. */
    std::vector<BatchItem> planBatch (const Options& options);

    /** Renders every item, --jobs at a time, each by `program` (this tool);
        names every failure at the end. Returns the exit status. */
    int runBatch (const Options& options, const std::vector<BatchItem>& items, const std::string& program,
                  const std::string& bundle);
}
