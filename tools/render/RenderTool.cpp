// tovo-render: runs an audio file through the tovo.vst3 bundle, the way a DAW
// does (Steinberg's hosting library, host-sized blocks, parameters as host
// changes), and writes the result in the input's format.

#include "LevelPlot.h"
#include "Vst3Host.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <unistd.h>

namespace
{
    using tovo::host::Instance;

    constexpr const char* usageText =
        "usage: tovo-render INPUT OUTPUT [options]\n"
        "       tovo-render --list [--plugin PATH]\n"
        "\n"
        "Processes INPUT (WAV, FLAC or AIFF; mono or stereo) through tovo at the file's\n"
        "sample rate and writes OUTPUT in the same format and bit depth.\n"
        "\n"
        "  --set ID=VALUE     set a parameter in its own units, e.g. --set start=300 (repeatable)\n"
        "  --state FILE       start from a saved state: the plug-in's state blob, or a .vstpreset\n"
        "                     exported from a DAW\n"
        "  --save-state FILE  write the state, with the --set values, to FILE: a .vstpreset\n"
        "                     if FILE ends so, else the plug-in's state blob\n"
        "  --block N          host block size in samples (default 512)\n"
        "  --float            write 32-bit float samples (WAV only)\n"
        "  --plot FILE.png    draw input and output level over time with the trigger instants\n"
        "  --plugin PATH      the tovo.vst3 bundle (default: $TOVO_VST3_BUNDLE, ~/.vst3/tovo.vst3,\n"
        "                     then the one in the build tree)\n"
        "  --quiet            no progress bar\n"
        "  --list             list the parameters with their ranges and exit\n";

    using tovo::host::parameterIds;

    /** A failure the user can act on: reported as it stands, exit status 1. */
    struct Failure : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** A command line that cannot be understood: reported with the usage, exit status 2. */
    struct UsageError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    struct Options
    {
        juce::String input, output, state, saveState, plot, plugin;
        std::vector<std::pair<juce::String, juce::String>> settings;
        int blockSize = 512;
        bool writeFloat = false, quiet = false, list = false, help = false;
    };

    Options parseCommandLine (int argc, char** argv)
    {
        Options options;
        std::vector<juce::String> positional;

        for (int i = 1; i < argc; ++i)
        {
            const juce::String arg (juce::CharPointer_UTF8 (argv[i]));

            const auto value = [&]() -> juce::String
            {
                if (i + 1 >= argc)
                    throw UsageError (arg.toStdString() + " needs a value");

                return juce::CharPointer_UTF8 (argv[++i]);
            };

            if (arg == "--set")
            {
                const auto setting = value();
                if (! setting.containsChar ('='))
                    throw UsageError ("--set takes ID=VALUE, got \"" + setting.toStdString() + "\"");

                options.settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                               setting.fromFirstOccurrenceOf ("=", false, false).trim());
            }
            else if (arg == "--state")       options.state = value();
            else if (arg == "--save-state")  options.saveState = value();
            else if (arg == "--plot")        options.plot = value();
            else if (arg == "--plugin")      options.plugin = value();
            else if (arg == "--float")       options.writeFloat = true;
            else if (arg == "--quiet")       options.quiet = true;
            else if (arg == "--list")        options.list = true;
            else if (arg == "--block")
            {
                const auto text = value();
                if (! text.containsOnly ("0123456789") || text.length() > 6
                    || text.getIntValue() < 1 || text.getIntValue() > 65536)
                    throw UsageError ("--block takes a whole number of samples from 1 to 65536, got \"" + text.toStdString() + "\"");

                options.blockSize = text.getIntValue();
            }
            else if (arg == "-h" || arg == "--help")
                options.help = true;
            else if (arg.startsWith ("-") && arg.length() > 1)
                throw UsageError ("unknown option " + arg.toStdString());
            else
                positional.push_back (arg);
        }

        if (options.list || options.help)
            return options;

        if (positional.size() != 2)
            throw UsageError ("expected INPUT and OUTPUT");

        options.input = positional[0];
        options.output = positional[1];
        return options;
    }

    juce::File fileFromArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    std::string quoted (const juce::File& f) { return "\"" + f.getFullPathName().toStdString() + "\""; }

    juce::String bundlePath (const Options& options)
    {
        if (options.plugin.isNotEmpty())
            return fileFromArgument (options.plugin).getFullPathName();

        if (const auto* fromEnvironment = std::getenv ("TOVO_VST3_BUNDLE"))
            return fromEnvironment;

        const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/tovo.vst3");
        if (installed.isDirectory())
            return installed.getFullPathName();

        return tovo::host::defaultBundlePath();
    }

    //==============================================================================
    /** Text and value conversions through the plug-in's own parameter objects. */
    class Parameters
    {
    public:
        explicit Parameters (Steinberg::Vst::IEditController& c) : controller (c) {}

        struct Range { double minimum, maximum; };

        std::optional<Steinberg::Vst::ParamID> find (const juce::String& id) const
        {
            for (const auto* known : parameterIds)
                if (id == known)
                    return tovo::host::hashParameterID (known);

            return {};
        }

        juce::String name (Steinberg::Vst::ParamID id) const
        {
            Steinberg::Vst::ParameterInfo info {};

            for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
                if (controller.getParameterInfo (i, info) == Steinberg::kResultOk && info.id == id)
                    return fromVst (info.title);

            return {};
        }

        /** The plain value the plug-in shows for a normalised one. */
        double plainValue (Steinberg::Vst::ParamID id, double normalised) const
        {
            Steinberg::Vst::String128 text {};
            controller.getParamStringByValue (id, normalised, text);
            return fromVst (text).getDoubleValue();
        }

        Range range (Steinberg::Vst::ParamID id) const { return { plainValue (id, 0.0), plainValue (id, 1.0) }; }

        /** The normalised value for a plain one, by the plug-in's own text parsing. */
        double normalised (Steinberg::Vst::ParamID id, double plain) const
        {
            Steinberg::Vst::String128 text {};
            toVst (juce::String (plain, 9), text);
            Steinberg::Vst::ParamValue result = 0.0;

            if (controller.getParamValueByString (id, text, result) != Steinberg::kResultOk)
                throw Failure ("the plug-in rejected a value for " + name (id).toStdString());

            return result;
        }

    private:
        static juce::String fromVst (const Steinberg::Vst::TChar* text)
        {
            return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
        }

        static void toVst (const juce::String& text, Steinberg::Vst::String128 out)
        {
            const auto utf16 = text.toUTF16();
            int i = 0;
            for (auto p = utf16; ! p.isEmpty() && i < 127; ++p)
                out[i++] = (Steinberg::Vst::TChar) *p;
            out[i] = 0;
        }

        Steinberg::Vst::IEditController& controller;
    };

    juce::String formatNumber (double v)
    {
        auto text = juce::String (v, 6);
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text;
    }

    std::string parameterList (const Parameters& parameters)
    {
        std::string text;

        for (const auto* id : parameterIds)
        {
            const auto pid = *parameters.find (id);
            const auto range = parameters.range (pid);
            text += juce::String (id).paddedRight (' ', 9).toStdString()
                  + parameters.name (pid).paddedRight (' ', 14).toStdString()
                  + formatNumber (range.minimum).toStdString() + " to " + formatNumber (range.maximum).toStdString() + "\n";
        }

        return text;
    }

    /** The --set values as host parameter changes, checked against the plug-in's ranges. */
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> parameterChanges (const Options& options, const Parameters& parameters)
    {
        std::vector<std::pair<Steinberg::Vst::ParamID, double>> changes;

        for (const auto& [id, text] : options.settings)
        {
            const auto pid = parameters.find (id);

            if (! pid)
            {
                juce::StringArray ids;
                for (const auto* known : parameterIds)
                    ids.add (known);

                throw Failure ("unknown parameter \"" + id.toStdString() + "\"; tovo's parameters are "
                               + ids.joinIntoString (", ").toStdString());
            }

            char* end = nullptr;
            errno = 0;
            const auto value = std::strtod (text.toRawUTF8(), &end);

            if (text.isEmpty() || end == nullptr || *end != '\0' || errno != 0 || ! std::isfinite (value))
                throw Failure ("--set " + id.toStdString() + "=" + text.toStdString() + ": not a number");

            const auto range = parameters.range (*pid);

            if (value < range.minimum || value > range.maximum)
                throw Failure ("--set " + id.toStdString() + "=" + text.toStdString() + " is out of range: "
                               + parameters.name (*pid).toStdString() + " (" + id.toStdString() + ") takes "
                               + formatNumber (range.minimum).toStdString() + " to " + formatNumber (range.maximum).toStdString());

            changes.emplace_back (*pid, parameters.normalised (*pid, value));
        }

        return changes;
    }

    //==============================================================================
    /** The plug-in's own state blob: the component state without the framework
        wrapper's private trailer. The blob says its own length in its header. */
    juce::MemoryBlock processorBlob (const std::vector<char>& componentState)
    {
        constexpr juce::uint32 xmlBlobMagic = 0x21324356;

        if (componentState.size() >= 9)
        {
            const auto magic = juce::ByteOrder::littleEndianInt (componentState.data());
            const auto textLength = (size_t) juce::ByteOrder::littleEndianInt (componentState.data() + 4);

            if (magic == xmlBlobMagic && textLength <= componentState.size() - 9)
                return { componentState.data(), textLength + 9 };
        }

        return { componentState.data(), componentState.size() };
    }

    /** A .vstpreset file starts with its chunk container's magic. */
    bool isPreset (const std::vector<char>& bytes)
    {
        return bytes.size() >= 4 && std::memcmp (bytes.data(), "VST3", 4) == 0;
    }

    /** A file written next to its destination and moved into place only when
        everything has succeeded, so that a failure leaves nothing behind. */
    class PendingFile
    {
    public:
        explicit PendingFile (const juce::File& destination)
            : target (destination), temporary (destination, juce::TemporaryFile::useHiddenFile)
        {
            if (target.isDirectory())
                throw Failure ("cannot write " + quoted (target) + ": it is a directory");

            if (! target.getParentDirectory().isDirectory())
                throw Failure ("cannot write " + quoted (target) + ": no such directory");

            if (! temporary.getFile().create())
                throw Failure ("cannot write " + quoted (target) + ": permission denied or read-only location");
        }

        /** A stream into the temporary file, which starts out empty. */
        std::unique_ptr<juce::FileOutputStream> openStream() const
        {
            auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

            if (! stream->openedOk())
                throw Failure ("cannot write " + quoted (target));

            return stream;
        }

        void write (const juce::MemoryBlock& bytes) const
        {
            const auto stream = openStream();

            if (! stream->write (bytes.getData(), bytes.getSize()) || (stream->flush(), ! stream->getStatus().wasOk()))
                throw Failure ("cannot write " + quoted (target) + ": disk full?");
        }

        bool isEmpty() const { return temporary.getFile().getSize() == 0; }
        const juce::File& getTarget() const { return target; }

        void commit()
        {
            if (! temporary.overwriteTargetFileWithTemporary())
                throw Failure ("cannot write " + quoted (target));
        }

    private:
        juce::File target;
        juce::TemporaryFile temporary;
    };

    //==============================================================================
    /** The level follower and trigger of the plug-in, run on the input to mark
        trigger instants in the plot. Same single-precision steps as the engine. */
    class TriggerFinder
    {
    public:
        TriggerFinder (double sampleRate, float triggerLevel)
            : trigger (triggerLevel), rearmLevel (0.4f * triggerLevel)
        {
            const auto fs = (float) sampleRate;
            attackCoeff = 1.0f - std::exp (-1.0f / (0.001f * fs));
            releaseCoeff = 1.0f - std::exp (-1.0f / (fs * 0.08f));
        }

        void add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
        {
            const auto* left = block.getReadPointer (0);
            const auto* right = block.getReadPointer (block.getNumChannels() > 1 ? 1 : 0);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto a = std::abs ((left[i] + right[i]) * 0.5f);
                envelope = envelope + (a - envelope) * (a > envelope ? attackCoeff : releaseCoeff);

                if (armed && envelope >= trigger)
                {
                    instants.push_back (position + i);
                    armed = false;
                }
                else if (! armed && envelope < rearmLevel)
                {
                    armed = true;
                }
            }
        }

        const std::vector<juce::int64>& getInstants() const { return instants; }

    private:
        float trigger, rearmLevel, attackCoeff = 0.0f, releaseCoeff = 0.0f, envelope = 0.0f;
        bool armed = true;
        std::vector<juce::int64> instants;
    };

    /** A progress bar on a terminal; nothing otherwise. */
    class Progress
    {
    public:
        Progress (bool enabled, juce::int64 totalFrames) : on (enabled), total (std::max<juce::int64> (1, totalFrames)) {}

        void update (juce::int64 done)
        {
            if (! on)
                return;

            const auto percent = (int) (100 * done / total);
            if (percent == lastPercent)
                return;

            lastPercent = percent;
            constexpr int width = 40;
            const auto filled = width * percent / 100;
            std::cerr << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                      << "] " << percent << " %" << std::flush;
        }

        void finish()
        {
            if (on)
                std::cerr << "\r" << std::string (60, ' ') << "\r" << std::flush;
        }

    private:
        bool on;
        juce::int64 total;
        int lastPercent = -1;
    };

    //==============================================================================
    /** The input file, open, with the format that the output takes after it. */
    struct Source
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::AudioFormat* format = nullptr; // owned by the format manager
        std::string formatName;              // "WAV", "FLAC", "AIFF"
        int numChannels = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;
    };

    Source openSource (juce::AudioFormatManager& formats, const juce::File& inputFile)
    {
        if (! inputFile.existsAsFile())
            throw Failure ("cannot read " + quoted (inputFile) + ": no such file");

        Source source;
        source.reader.reset (formats.createReaderFor (inputFile));

        if (source.reader == nullptr)
            throw Failure ("cannot read " + quoted (inputFile) + ": not a readable WAV, FLAC or AIFF file");

        for (auto* candidate : formats)
            if (candidate->getFormatName() == source.reader->getFormatName())
                source.format = candidate;

        if (source.format == nullptr)
            throw Failure ("cannot read " + quoted (inputFile) + ": unsupported format " + source.reader->getFormatName().toStdString());

        source.formatName = source.reader->getFormatName().upToLastOccurrenceOf (" file", false, false).toStdString();
        source.numChannels = (int) source.reader->numChannels;
        source.sampleRate = source.reader->sampleRate;
        source.length = source.reader->lengthInSamples;

        if (source.numChannels != 1 && source.numChannels != 2)
            throw Failure ("tovo takes mono or stereo audio; " + quoted (inputFile) + " has "
                           + std::to_string (source.numChannels) + " channels");

        if (! (source.sampleRate >= 8000.0 && source.sampleRate <= 768000.0))
            throw Failure ("cannot process " + quoted (inputFile) + ": unsupported sample rate "
                           + std::to_string (source.sampleRate));

        return source;
    }

    /** The bit depth to write: the input's, or 32-bit float; checked against the format. */
    int outputBitDepth (const Source& source, const juce::File& outputFile, bool writeFloat)
    {
        if (! source.format->getFileExtensions().contains (outputFile.getFileExtension(), true))
            throw Failure ("OUTPUT must be a " + source.formatName + " file like the input ("
                           + source.format->getFileExtensions().joinIntoString (", ").toStdString() + ")");

        const auto bitDepth = writeFloat ? 32 : (int) source.reader->bitsPerSample;

        if (! source.format->getPossibleBitDepths().contains (bitDepth))
            throw Failure (std::string ("cannot write ") + (writeFloat ? "32-bit float" : std::to_string (bitDepth) + "-bit")
                           + " " + source.formatName + " files");

        return bitDepth;
    }

    std::unique_ptr<juce::AudioFormatWriter> createWriter (const Source& source, const PendingFile& output, int bitDepth)
    {
        auto stream = output.openStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (source.format->createWriterFor (stream.get(), source.sampleRate,
                                                                                         (unsigned) source.numChannels,
                                                                                         bitDepth, {}, 0));
        if (writer == nullptr)
            throw Failure ("cannot write " + quoted (output.getTarget()) + " as " + source.formatName);

        stream.release(); // the writer owns it now
        return writer;
    }

    /** A saved state: a .vstpreset, or else the plug-in's own blob. */
    void loadState (const Instance& instance, const juce::File& stateFile)
    {
        juce::MemoryBlock bytes;

        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (bytes))
            throw Failure ("cannot read the state " + quoted (stateFile));

        const auto* data = static_cast<const char*> (bytes.getData());
        const std::vector<char> state (data, data + bytes.getSize());

        if (isPreset (state))
        {
            if (! instance.setPreset (state))
                throw Failure (quoted (stateFile) + " is not a preset of tovo");
        }
        else if (instance.setComponentState (state) != Steinberg::kResultOk)
        {
            throw Failure ("the plug-in refused the state in " + quoted (stateFile));
        }
    }

    juce::MemoryBlock stateToSave (const Instance& instance, const juce::File& stateFile)
    {
        const auto state = [&]
        {
            if (! stateFile.hasFileExtension ("vstpreset"))
                return processorBlob (instance.getComponentState());

            const auto preset = instance.getPreset();
            return juce::MemoryBlock (preset.data(), preset.size());
        }();

        if (state.isEmpty())
            throw Failure ("the plug-in gave no state");

        return state;
    }

    /** What the render leaves for the plot and the summary. */
    struct Rendered
    {
        tovo::render::PeakTrace input, output;
        TriggerFinder triggers;
    };

    /** Block by block: read, hand to the plug-in, write. Nothing holds the whole file. */
    Rendered render (Instance& instance, const Source& source, juce::AudioFormatWriter& writer, const Options& options,
                     const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& changes, float triggerLevel)
    {
        Rendered result { { tovo::render::plotColumns, source.length }, { tovo::render::plotColumns, source.length },
                          { source.sampleRate, triggerLevel } };
        Progress progress (! options.quiet && ::isatty (STDERR_FILENO) && source.length > (juce::int64) (3.0 * source.sampleRate),
                           source.length);

        juce::AudioBuffer<float> buffer (source.numChannels, options.blockSize);
        std::vector<std::vector<float>> block ((size_t) source.numChannels);

        for (juce::int64 start = 0; start < source.length; start += options.blockSize)
        {
            const auto n = (int) std::min<juce::int64> (options.blockSize, source.length - start);

            if (! source.reader->read (&buffer, 0, n, start, true, true))
                throw Failure ("cannot read the audio of the input");

            result.triggers.add (buffer, n, start);
            result.input.add (buffer, n, start);

            for (int c = 0; c < source.numChannels; ++c)
                block[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + n);

            if (! instance.process (block, n, start == 0 ? changes : std::vector<std::pair<Steinberg::Vst::ParamID, double>> {}))
                throw Failure ("the plug-in failed to process the block at sample " + std::to_string (start));

            for (int c = 0; c < source.numChannels; ++c)
                buffer.copyFrom (c, 0, block[(size_t) c].data(), n);

            result.output.add (buffer, n, start);

            if (! writer.writeFromAudioSampleBuffer (buffer, 0, n))
                throw Failure ("cannot write the output: disk full?");

            progress.update (start + n);
        }

        // A file of no samples still goes through the plug-in once, for its settings.
        if (source.length == 0 && ! changes.empty())
        {
            std::vector<std::vector<float>> empty ((size_t) source.numChannels);
            instance.process (empty, 0, changes);
        }

        progress.finish();
        return result;
    }

    juce::MemoryBlock plotPng (const Rendered& rendered, const Source& source, const juce::String& title)
    {
        tovo::render::LevelPlotData plot;
        plot.input = &rendered.input;
        plot.output = &rendered.output;
        plot.totalSamples = source.length;
        plot.sampleRate = source.sampleRate;
        plot.triggers = rendered.triggers.getInstants();
        plot.title = title;

        juce::MemoryOutputStream png;
        if (! juce::PNGImageFormat().writeImageToStream (tovo::render::drawLevelPlot (plot), png))
            throw Failure ("cannot encode the plot");

        return png.getMemoryBlock();
    }

    //==============================================================================
    int run (const Options& options)
    {
        if (options.help)
        {
            std::cout << usageText;
            return 0;
        }

        const auto bundle = bundlePath (options);
        std::string error;
        auto module = tovo::host::loadModule (bundle.toStdString(), error);

        if (module == nullptr)
            throw Failure ("cannot load the plug-in " + quoted (juce::File (bundle)) + ": " + error
                           + " (run scripts/setup.sh, or give --plugin PATH)");

        Instance instance (*module);
        if (! instance.isValid())
            throw Failure ("cannot create tovo from " + quoted (juce::File (bundle)));

        const Parameters parameters (instance.getController());

        if (options.list)
        {
            std::cout << parameterList (parameters);
            return 0;
        }

        const auto changes = parameterChanges (options, parameters);
        const auto inputFile = fileFromArgument (options.input);
        const auto outputFile = fileFromArgument (options.output);

        if (inputFile == outputFile)
            throw Failure ("OUTPUT is the INPUT file " + quoted (inputFile) + "; choose another name");

        juce::AudioFormatManager formats;
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);
        formats.registerFormat (new juce::FlacAudioFormat(), false);

        const auto source = openSource (formats, inputFile);
        const auto bitDepth = outputBitDepth (source, outputFile, options.writeFloat);

        // Every output is prepared before the work, and moved into place only at the end.
        PendingFile pendingAudio (outputFile);
        std::optional<PendingFile> pendingPlot, pendingState;

        if (options.plot.isNotEmpty())
            pendingPlot.emplace (fileFromArgument (options.plot));

        if (options.saveState.isNotEmpty())
            pendingState.emplace (fileFromArgument (options.saveState));

        if (options.state.isNotEmpty())
            loadState (instance, fileFromArgument (options.state));

        if (! instance.start (source.sampleRate, options.blockSize, source.numChannels))
            throw Failure ("the plug-in cannot process " + std::to_string (source.numChannels) + " channels at "
                           + std::to_string ((int) source.sampleRate) + " Hz");

        // The settings arrive as host changes with the first block, as automation does;
        // the controller hears of them too, so that a saved state and the plot agree.
        for (const auto& [id, value] : changes)
            instance.getController().setParamNormalized (id, value);

        const auto triggerID = *parameters.find ("trigger");
        const auto triggerLevel = (float) parameters.plainValue (triggerID, instance.getParamNormalized (triggerID));

        auto writer = createWriter (source, pendingAudio, bitDepth);
        const auto rendered = render (instance, source, *writer, options, changes, triggerLevel);
        instance.stop();
        writer.reset(); // completes the file's header

        if (pendingAudio.isEmpty())
            throw Failure ("cannot write " + quoted (outputFile) + ": disk full?");

        if (pendingPlot)
        {
            pendingPlot->write (plotPng (rendered, source, inputFile.getFileName() + "  ->  " + outputFile.getFileName()));
        }

        if (pendingState)
        {
            pendingState->write (stateToSave (instance, pendingState->getTarget()));
        }

        pendingAudio.commit();
        if (pendingPlot)  pendingPlot->commit();
        if (pendingState) pendingState->commit();

        if (! options.quiet)
        {
            const auto triggers = rendered.triggers.getInstants().size();
            std::cout << "rendered " << outputFile.getFullPathName() << ": " << source.length << " frames, " << source.numChannels
                      << (source.numChannels == 1 ? " channel, " : " channels, ") << (int) source.sampleRate << " Hz, "
                      << triggers << (triggers == 1 ? " trigger" : " triggers") << "\n";
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser; // fonts for the plot

    try
    {
        return run (parseCommandLine (argc, argv));
    }
    catch (const UsageError& e)
    {
        std::cerr << "tovo-render: " << e.what() << "\n\n" << usageText;
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "tovo-render: " << e.what() << "\n";
        return 1;
    }
}
