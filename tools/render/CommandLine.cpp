/*
 * Parses the command line into Options and builds the --help text from the same option table. Each
 * argument is either an option, applied through its table entry's apply function, or a positional
 * argument; the two may be mixed until "--". Options marked perFile are also recorded, by long
 * name and value, in perFileArguments, which a batch hands on to each file's render.
 * parseCommandLine then checks either the batch form, when isBatch holds, or the single INPUT
 * OUTPUT form, throwing a UsageError that names the problem.
 */
#include "CommandLine.h"

#include "OutputFormat.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>

namespace tovo::render
{
namespace
{
    std::string trim (std::string s)
    {
        // Takes unsigned char because std::isspace is defined only for values representable as
        // unsigned char or EOF; "  start " trims to "start", and a string of spaces only trims to
        // "".
        const auto isSpace = [] (unsigned char c) { return std::isspace (c) != 0; };
        s.erase (s.begin(), std::find_if_not (s.begin(), s.end(), isSpace));
        s.erase (std::find_if_not (s.rbegin(), s.rend(), isSpace).base(), s.end());
        return s;
    }

    /** A whole number from minimum to maximum, or a UsageError that says what the option takes. */
    int wholeNumber (const std::string& option, const std::string& text, int minimum, int maximum, const char* unit)
    {
        // At most six characters, all digits, so std::stoi cannot overflow, and a sign, space or
        // decimal point is refused: "0042" is accepted as 42, "1e3" and "-5" are not.
        const auto digitsOnly = ! text.empty() && text.size() <= 6
                                && std::all_of (text.begin(), text.end(), [] (unsigned char c) { return std::isdigit (c) != 0; });

        if (! digitsOnly || std::stoi (text) < minimum || std::stoi (text) > maximum)
            throw UsageError (option + " takes a whole number of " + unit + " from " + std::to_string (minimum) + " to "
                              + std::to_string (maximum) + ", got \"" + text + "\"");

        return std::stoi (text);
    }

    /** Standard output takes one file: two outputs sent there would arrive
        one after the other as a single stream that neither reader expects. */
    void refuseTwoOnStandardOutput (const Options& options)
    {
        std::vector<std::string> named;

        // extraOutputs yields name and value-pointer pairs; each value that is "-" adds its name.
        if (options.output == standardStream)
            named.push_back ("OUTPUT");

        for (const auto& [name, value] : options.extraOutputs())
            if (*value == standardStream)
                named.push_back (name);

        // The message names only the first two claimants.
        if (named.size() > 1)
            throw UsageError (named[0] + " and " + named[1] + " both name standard output (-); "
                              "only one output can go there, give the other a file");
    }

    /** One option: how it is spelt, what --help says of it, what it does. */
    struct OptionSpec
    {
        const char* shortName;  // "-o", or nullptr
        const char* longName;   // "--output-dir"
        const char* valueName;  // "DIR", or nullptr for a switch
        const char* help;       // lines after the first are indented under it
        bool perFile;           // shapes each file's render, so a batch hands it on
        // Receives the value, empty for a switch, and may throw a UsageError.
        void (*apply) (Options&, const std::string& value);
    };

    // --help lists the options in this order, and findOption returns the first entry that matches
    // a name.
    const OptionSpec optionTable[] {
        { "-o", "--output-dir", "DIR", "render every INPUT into DIR, each under its own file name\n"
                                       "(with --type's extension when given)", false,
          [] (Options& o, const std::string& v) { o.outputDir = v; } },
        { "-t", "--type", "TYPE", "the output's format, named as its extension is (wav, flac,\n"
                                  "mp3, ...); needed when OUTPUT is -", true,
          [] (Options& o, const std::string& v) { o.type = v; } },
        { "-b", "--bits", "N", "write N-bit integer samples: 8, 16, 24 or 32", true,
          [] (Options& o, const std::string& v)
          {
              // Only these exact strings pass, so "08" or " 24" are refused and stoi sees only
              // valid text.
              if (v != "8" && v != "16" && v != "24" && v != "32")
                  throw UsageError ("--bits takes 8, 16, 24 or 32, got \"" + v + "\"");
              o.bits = std::stoi (v);
          } },
        { nullptr, "--float", nullptr, "write 32-bit float samples", true,
          [] (Options& o, const std::string&) { o.writeFloat = true; } },
        { "-j", "--jobs", "N", "render N files at once (default: one per core)", false,
          [] (Options& o, const std::string& v) { o.jobs = wholeNumber ("--jobs", v, 1, 256, "files"); } },
        { nullptr, "--set", "ID=VALUE", "set a parameter in its own units, e.g. --set start=300\n"
                                        "(repeatable)", true,
          [] (Options& o, const std::string& v)
          {
              // Splits at the first '=', so the value may itself contain '='; both sides are
              // trimmed, so " start = 300" becomes ("start", "300").
              const auto equals = v.find ('=');
              if (equals == std::string::npos)
                  throw UsageError ("--set takes ID=VALUE, got \"" + v + "\"");
              // Each --set appends, so repeats accumulate in command-line order.
              o.settings.emplace_back (trim (v.substr (0, equals)), trim (v.substr (equals + 1)));
          } },
        { nullptr, "--state", "FILE", "start from a saved state: the plug-in's state blob, or a\n"
                                      ".vstpreset exported from a DAW", true,
          [] (Options& o, const std::string& v) { o.state = v; } },
        { nullptr, "--save-state", "FILE", "write the state, with the --set values, to FILE: a\n"
                                           ".vstpreset if FILE ends so, else the plug-in's state blob", false,
          [] (Options& o, const std::string& v) { o.saveState = v; } },
        { nullptr, "--block", "N", "host block size in samples, 1 to 65536 (default 512)", true,
          [] (Options& o, const std::string& v) { o.blockSize = wholeNumber ("--block", v, 1, 65536, "samples"); } },
        { nullptr, "--plot", "FILE.png", "draw input and output level over time with the trigger\n"
                                         "instants (one INPUT only)", false,
          [] (Options& o, const std::string& v) { o.plot = v; } },
        { nullptr, "--spectrogram", "FILE.png", "draw the spectrum of the input above the output's over\n"
                                                "time, with the trigger instants and the cutoff's path\n"
                                                "(one INPUT only)", false,
          [] (Options& o, const std::string& v) { o.spectrogram = v; } },
        { nullptr, "--overwrite", nullptr, "replace outputs, pictures and the saved state if they exist", true,
          [] (Options& o, const std::string&) { o.overwrite = true; } },
        { nullptr, "--plugin", "PATH", "the tovo.vst3 bundle (default: $TOVO_VST3_BUNDLE, else the\n"
                                       "first of ~/.vst3, ../lib/vst3 beside this program,\n"
                                       "/usr/local/lib/vst3 and /usr/lib/vst3 that holds tovo.vst3,\n"
                                       "else the one in the build tree)", false,
          [] (Options& o, const std::string& v) { o.plugin = v; } },
        { "-q", "--quiet", nullptr, "no progress bar and no summary", false,
          [] (Options& o, const std::string&) { o.quiet = true; } },
        { nullptr, "--list", nullptr, "list the parameters with their ranges and exit", false,
          [] (Options& o, const std::string&) { o.list = true; } },
        { "-h", "--help", nullptr, "show this help and exit", false,
          [] (Options& o, const std::string&) { o.help = true; } },
        { nullptr, "--version", nullptr, "show the version and exit", false,
          [] (Options& o, const std::string&) { o.version = true; } },
    };

    std::string spelling (const OptionSpec& spec)
    {
        // Gives "-j, --jobs N" for a short option with a value and "--float" for a bare long
        // switch.
        return (spec.shortName != nullptr ? std::string (spec.shortName) + ", " : std::string())
             + spec.longName + (spec.valueName != nullptr ? std::string (" ") + spec.valueName : std::string());
    }

    const OptionSpec* findOption (const std::string& name)
    {
        for (const auto& spec : optionTable)
            if (name == spec.longName || (spec.shortName != nullptr && name == spec.shortName))
                return &spec;

        return nullptr;
    }

    /** The text wrapped at about 88 columns, every line indented. */
    std::string wrapped (const std::string& text, const std::string& indent)
    {
        std::string result, line;

        // A greedy wrap: words split at single spaces are added to the line until one more would
        // pass 88 columns, not counting the indent. A word longer than that stands alone, and two
        // spaces in a row make an empty word that adds one space.
        for (size_t start = 0; start < text.size();)
        {
            const auto end = std::min (text.find (' ', start), text.size());
            const auto word = text.substr (start, end - start);

            if (! line.empty() && line.size() + 1 + word.size() > 88)
            {
                result += indent + line + "\n";
                line.clear();
            }

            line += (line.empty() ? "" : " ") + word;
            // Skips the space; at the last word end equals the size, so start passes it and the
            // loop ends.
            start = end + 1;
        }

        // The last line is always emitted, so empty text still gives the indent and a newline.
        return result + indent + line + "\n";
    }
}

std::string usageText()
{
    std::string text =
        "Usage: tovo-render [options] INPUT OUTPUT\n"
        "  or:  tovo-render [options] INPUT... --output-dir DIR\n"
        "  or:  tovo-render --list [--plugin PATH]\n"
        "  or:  tovo-render --help | --version\n"
        "\n";

    text += wrapped ("Processes each INPUT (mono or stereo: WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis and Opus, MP3 and "
                     "the other formats libsndfile reads) through tovo at the file's sample rate.", "");
    text += "\n";
    text += wrapped ("OUTPUT's format comes from its extension, or from --type: " + formatSummary() + ".", "");
    text += "\n";
    text += wrapped ("Its samples are encoded as the input's wherever that format holds them; otherwise as 24-bit "
                     "integers (a lossless output of a lossy, compressed or 32-bit integer input). A WAV input's kind "
                     "of WAV is kept (plain, WAVE_FORMAT_EXTENSIBLE or RF64); a WAV from another format is plain; any "
                     "WAV becomes RF64 when its data would pass 4 GB. Ogg Vorbis, Opus and MP3 are written "
                     "with a variable bit rate at libsndfile's compression level 0.4 (0 is the best quality, 1 the "
                     "smallest file); Opus takes 8, 12, 16, 24 and 48 kHz only. Title, artist and the other tags, the broadcast extension, cue points and "
                     "instrument data travel where the output's format holds them.", "");
    text += "\n";
    text += wrapped ("\"-\" as INPUT reads standard input (any format libsndfile recognises); as OUTPUT it writes "
                     "standard output, in the format --type names, once the render has succeeded. Messages and the "
                     "progress bar go to standard error.", "");
    text += "\n";
    text += wrapped ("With --output-dir each INPUT is rendered as if it were alone; all outputs are checked before "
                     "the first is rendered, and a file that fails does not stop the others.", "");
    text += "\nOptions:\n";

    // Column where every option's help text begins.
    constexpr size_t helpColumn = 26;

    for (const auto& spec : optionTable)
    {
        auto line = "  " + spelling (spec);
        // "  -o, --output-dir DIR" is 22 characters, so 4 spaces pad it to column 26. A spelling
        // that would leave less than a two-space gap puts its help on the next line, already
        // indented.
        line += line.size() + 2 > helpColumn ? "\n" + std::string (helpColumn, ' ') : std::string (helpColumn - line.size(), ' ');

        std::string help (spec.help);
        // Each help line after the first gets 26 spaces; the next search starts after the newline,
        // and the inserted spaces contain none.
        for (auto newline = help.find ('\n'); newline != std::string::npos; newline = help.find ('\n', newline + 1))
            help.insert (newline + 1, helpColumn, ' ');

        text += line + help + "\n";
    }

    text += "\n";
    text += wrapped ("Exit status: 0 when every output was written; 1 on a failure, which leaves every file as it was "
                     "(with several inputs: when any of them failed, each named at the end); 2 for a wrong command "
                     "line; 128 plus the signal's number when interrupted.", "");
    return text;
}

namespace
{
    /** An option's name and, for --name=value and -j2, the value joined to it. */
    std::pair<std::string, std::optional<std::string>> splitJoinedValue (const std::string& arg)
    {
        // "--set=a=b" splits at the first '=' into ("--set", "a=b"); only arguments starting with
        // "--" are split at '='.
        if (const auto equals = arg.find ('='); arg.rfind ("--", 0) == 0 && equals != std::string::npos)
            return { arg.substr (0, equals), arg.substr (equals + 1) };

        // "-j4" becomes ("-j", "4"); "-q" stays whole, and a long name without '=' fails the
        // arg[1] test.
        if (arg.size() > 2 && arg[1] != '-')
            return { arg.substr (0, 2), arg.substr (2) };

        return { arg, std::nullopt };
    }

    /** Applies the option at argv[i], taking its value from the next argument
        where it is not joined; returns the index of the last argument used. */
    int applyOption (Options& options, int i, int argc, const char* const* argv)
    {
        const auto [name, joined] = splitJoinedValue (argv[i]);
        const auto* spec = findOption (name);

        // An unknown name, or a value joined to a switch such as "--quiet=1", is a usage error.
        if (spec == nullptr || (joined && spec->valueName == nullptr))
            throw UsageError (spec == nullptr ? "unknown option " + name : spec->longName + std::string (" takes no value"));

        std::string value;

        if (spec->valueName != nullptr)
        {
            // A joined value may be empty ("--type=" gives ""); a separate value is the next
            // argument whatever it looks like, even one starting with '-'.
            if (joined)
                value = *joined;
            else if (i + 1 < argc)
                value = argv[++i];
            else
                throw UsageError (std::string (spec->longName) + " needs a value");
        }

        // apply runs before recording, so a value it rejects is never forwarded to a batch's
        // renders.
        spec->apply (options, value);

        if (spec->perFile)
        {
            // Forwarded under the long name with a separate value: "-b24" reaches each render as
            // "--bits" "24".
            options.perFileArguments.push_back (spec->longName);
            if (spec->valueName != nullptr)
                options.perFileArguments.push_back (value);
        }

        // The caller's loop resumes after any value taken from the next argument.
        return i;
    }

    /** The options applied; what is left are the positional arguments. */
    std::vector<std::string> applyOptions (Options& options, int argc, const char* const* argv)
    {
        std::vector<std::string> positional;
        bool optionsEnded = false;

        for (int i = 1; i < argc; ++i)
        {
            const std::string arg (argv[i]);

            // "-" and empty arguments are positional like any that does not start with '-'; after
            // "--" every argument is.
            if (optionsEnded || arg == standardStream || arg.empty() || arg[0] != '-')
                positional.push_back (arg);
            else if (arg == "--")
                optionsEnded = true;
            else
                i = applyOption (options, i, argc, argv);
        }

        return positional;
    }

    void takeBatchInputs (Options& options, std::vector<std::string> positional)
    {
        if (positional.empty())
            throw UsageError ("expected one or more INPUT files with --output-dir");

        // An output name is built from the input's file name, which standard input does not have.
        if (std::find (positional.begin(), positional.end(), standardStream) != positional.end())
            throw UsageError ("standard input (-) has no file name to render into --output-dir; give INPUT and OUTPUT");

        // With several inputs, any extra output given at all is refused, as it would be written
        // once for one file.
        if (positional.size() > 1)
            for (const auto& [name, value] : options.extraOutputs())
                if (! value->empty())
                    throw UsageError (std::string (name) + " writes one file; give it with one INPUT");

        // Each input's name goes through outputTypeOf with --type, so whatever it rejects fails
        // here, before any render; the result is not kept.
        for (const auto& input : positional)
            outputTypeOf (input, options.type);

        refuseTwoOnStandardOutput (options);
        options.inputs = std::move (positional);
    }

    void takeInputAndOutput (Options& options, const std::vector<std::string>& positional)
    {
        // More than two positionals means several inputs, so the message points to --output-dir.
        if (positional.size() > 2)
            throw UsageError ("several inputs need --output-dir DIR");

        if (positional.size() != 2)
            throw UsageError ("expected INPUT and OUTPUT");

        options.inputs = { positional[0] };
        options.output = positional[1];

        refuseTwoOnStandardOutput (options);

        // Standard output has no extension to take the format from.
        if (options.output == standardStream && options.type.empty())
            throw UsageError ("writing standard output needs --type TYPE, one of " + knownExtensions());

        // A file output's extension, or --type, is checked now rather than after rendering.
        outputTypeOf (options.output, options.type);
    }
}

Options parseCommandLine (int argc, const char* const* argv)
{
    Options options;
    auto positional = applyOptions (options, argc, argv);

    // These return before any positional check, so "tovo-render --list" needs no INPUT or OUTPUT.
    if (options.list || options.help || options.version)
        return options;

    if (options.bits != 0 && options.writeFloat)
        throw UsageError ("--bits and --float ask for different samples; give one of them");

    // Batch and single form each check their own positionals and set inputs, and output in the
    // single form.
    if (options.isBatch())
        takeBatchInputs (options, std::move (positional));
    else
        takeInputAndOutput (options, positional);

    return options;
}
}
