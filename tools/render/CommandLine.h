#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovo::render
{
    /** A command line that cannot be understood: reported with the usage, exit status 2. */
    struct UsageError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    struct Options
    {
        std::string input, output, state, saveState, plot, plugin;
        std::vector<std::pair<std::string, std::string>> settings;
        int blockSize = 512;
        bool writeFloat = false, overwrite = false, quiet = false, list = false, help = false, version = false;
    };

    extern const char* const usageText;

    /** Throws a UsageError. */
    Options parseCommandLine (int argc, const char* const* argv);
}
