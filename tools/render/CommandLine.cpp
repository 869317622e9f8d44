#include "CommandLine.h"

#include <algorithm>
#include <cctype>

namespace tovo::render
{
const char* const usageText =
    "Usage: tovo-render INPUT OUTPUT [options]\n"
    "  or:  tovo-render --list [--plugin PATH]\n"
    "  or:  tovo-render --help | --version\n"
    "\n"
    "Processes INPUT (mono or stereo: WAV, RF64, W64, AIFF, FLAC, Ogg, MP3 and the other\n"
    "formats libsndfile reads) through tovo at the file's sample rate and writes OUTPUT\n"
    "in the same format, encoding and bit depth, with the input's metadata.\n"
    "\n"
    "Options:\n"
    "  --set ID=VALUE     set a parameter in its own units, e.g. --set start=300 (repeatable)\n"
    "  --state FILE       start from a saved state: the plug-in's state blob, or a .vstpreset\n"
    "                     exported from a DAW\n"
    "  --save-state FILE  write the state, with the --set values, to FILE: a .vstpreset\n"
    "                     if FILE ends so, else the plug-in's state blob\n"
    "  --block N          host block size in samples, 1 to 65536 (default 512)\n"
    "  --float            write 32-bit float samples\n"
    "  --plot FILE.png    draw input and output level over time with the trigger instants\n"
    "  --overwrite        replace OUTPUT and the other files written if they exist\n"
    "  --plugin PATH      the tovo.vst3 bundle (default: $TOVO_VST3_BUNDLE, else the first of\n"
    "                     ~/.vst3, ../lib/vst3 beside this program, /usr/local/lib/vst3 and\n"
    "                     /usr/lib/vst3 that holds tovo.vst3, else the one in the build tree)\n"
    "  --quiet            no progress bar and no summary\n"
    "  --list             list the parameters with their ranges and exit\n"
    "  -h, --help         show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Exit status: 0 when every output was written; 1 on a failure, which leaves every file\n"
    "as it was; 2 for a wrong command line.\n";

Options parseCommandLine (int argc, const char* const* argv)
{
    Options options;
    std::vector<std::string> positional;

    const auto trim = [] (std::string s)
    {
        const auto isSpace = [] (unsigned char c) { return std::isspace (c) != 0; };
        s.erase (s.begin(), std::find_if_not (s.begin(), s.end(), isSpace));
        s.erase (std::find_if_not (s.rbegin(), s.rend(), isSpace).base(), s.end());
        return s;
    };

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);

        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
                throw UsageError (arg + " needs a value");

            return argv[++i];
        };

        if (arg == "--set")
        {
            const auto setting = value();
            const auto equals = setting.find ('=');

            if (equals == std::string::npos)
                throw UsageError ("--set takes ID=VALUE, got \"" + setting + "\"");

            options.settings.emplace_back (trim (setting.substr (0, equals)), trim (setting.substr (equals + 1)));
        }
        else if (arg == "--state")       options.state = value();
        else if (arg == "--save-state")  options.saveState = value();
        else if (arg == "--plot")        options.plot = value();
        else if (arg == "--plugin")      options.plugin = value();
        else if (arg == "--float")       options.writeFloat = true;
        else if (arg == "--overwrite")   options.overwrite = true;
        else if (arg == "--quiet")       options.quiet = true;
        else if (arg == "--list")        options.list = true;
        else if (arg == "--block")
        {
            const auto text = value();
            const auto digitsOnly = ! text.empty() && text.size() <= 6
                                    && std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c) != 0; });

            if (! digitsOnly || std::stoi (text) < 1 || std::stoi (text) > 65536)
                throw UsageError ("--block takes a whole number of samples from 1 to 65536, got \"" + text + "\"");

            options.blockSize = std::stoi (text);
        }
        else if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "--version")
            options.version = true;
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError ("unknown option " + arg);
        else
            positional.push_back (arg);
    }

    if (options.list || options.help || options.version)
        return options;

    if (positional.size() != 2)
        throw UsageError ("expected INPUT and OUTPUT");

    options.input = positional[0];
    options.output = positional[1];
    return options;
}
}
