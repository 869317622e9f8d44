#pragma once

// The command line, from one table: the parser, --help and so the manual page
// (help2man reads --help) all come from it.

#include "OutputFile.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovo::render
{
    /** A command line that cannot be understood: reported with a pointer to --help, exit status 2. */
    struct UsageError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    struct Options
    {
        std::vector<std::string> inputs;
        std::string output, outputDir, type, state, saveState, plot, spectrogram, plugin;
        std::vector<std::pair<std::string, std::string>> settings;
        int blockSize = 512;
        int bits = 0;  // 0: the input's depth, where the output holds it
        int jobs = 0;  // 0: one per core
        bool writeFloat = false, overwrite = false, quiet = false, list = false, help = false, version = false;

        /** The options that shape each file's render, as given: a batch hands
            them on to the render of each of its files. */
        std::vector<std::string> perFileArguments;

        bool isBatch() const { return ! outputDir.empty(); }

        /** The outputs besides the audio, each with its option: each is one file. */
        std::array<std::pair<const char*, const std::string*>, 3> extraOutputs() const
        {
            return { { { "--plot", &plot }, { "--spectrogram", &spectrogram }, { "--save-state", &saveState } } };
        }
    };

    /** --help's text. */
    std::string usageText();

    /** Throws a UsageError. */
    Options parseCommandLine (int argc, const char* const* argv);
}
