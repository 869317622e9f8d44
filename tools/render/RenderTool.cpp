// tovo-render: runs audio files through the tovo.vst3 bundle, the way a DAW
// does (Steinberg's hosting library, host-sized blocks, parameters as host
// changes), and writes each result in the format its name asks for.

#include "AudioFile.h"
#include "Batch.h"
#include "CommandLine.h"
#include "LevelPlot.h"
#include "OutputFile.h"
#include "Progress.h"
#include "Spectrogram.h"
#include "StateFile.h"
#include "Vst3Host.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using namespace tovo::render;
    using tovo::host::Instance;
    using tovo::host::parameterIds;
    using ParameterChanges = std::vector<std::pair<Steinberg::Vst::ParamID, double>>;

    // Picks the bundle in this order: --plugin, the TOVO_VST3_BUNDLE variable, the first of the
    // four folders below that holds a tovo.vst3 directory, and last the host library's default;
    // only the folder candidates are checked here, and run checks whichever path comes back.
    std::string bundlePath (const Options& options)
    {
        if (! options.plugin.empty())
            return options.plugin;

        // A variable that is set wins even when empty, and such a path then fails the directory
        // check in run.
        if (const auto* fromEnvironment = std::getenv ("TOVO_VST3_BUNDLE"))
            return fromEnvironment;

        // Where VST3 hosts look on Linux, the user's folder first; and the
        // bundle that was installed with this program (bin/ and lib/vst3/ of
        // one prefix, as the packages lay them out).
        const auto besideTool = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                    .getParentDirectory().getSiblingFile ("lib").getChildFile ("vst3");
        const juce::File folders[] { juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"),
                                     besideTool,
                                     juce::File ("/usr/local/lib/vst3"),
                                     juce::File ("/usr/lib/vst3") };

        // A tovo.vst3 that is a plain file rather than a directory is passed over.
        for (const auto& folder : folders)
            if (const auto installed = folder.getChildFile ("tovo.vst3"); installed.isDirectory())
                return installed.getFullPathName().toStdString();

        return tovo::host::defaultBundlePath();
    }

    //==============================================================================
    /** Text and value conversions through the plug-in's own parameter objects. */
    class Parameters
    {
    public:
        // Holds only a reference, so the controller must outlive this object; in run it comes from
        // an Instance that lives until run returns.
        explicit Parameters (Steinberg::Vst::IEditController& c) : controller (c) {}

        struct Range { double minimum, maximum; };

        // Compares against the known ids exactly, case included, and returns the hashed VST3 id;
        // any other text gives an empty optional.
        std::optional<Steinberg::Vst::ParamID> find (const std::string& id) const
        {
            for (const auto* known : parameterIds)
                if (id == known)
                    return tovo::host::hashParameterID (known);

            return {};
        }

        // Walks the controller's whole parameter list for a matching id; an id the controller does
        // not list gives an empty title.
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
            // Goes through the plug-in's display text and parses the number back, so the result
            // carries whatever rounding and units the plug-in applies when showing the value.
            Steinberg::Vst::String128 text {};
            controller.getParamStringByValue (id, normalised, text);
            return fromVst (text).getDoubleValue();
        }

        // The minimum is what normalised 0 shows and the maximum what 1 shows; parameterChanges
        // treats both ends as inclusive.
        Range range (Steinberg::Vst::ParamID id) const { return { plainValue (id, 0.0), plainValue (id, 1.0) }; }

        /** The normalised value for a plain one, by the plug-in's own text parsing. */
        double normalised (Steinberg::Vst::ParamID id, double plain) const
        {
            Steinberg::Vst::String128 text {};
            // Nine decimals keep the value's precision, as 0.5 is sent as 0.500000000; the parse
            // is the plug-in's own.
            toVst (juce::String (plain, 9), text);
            Steinberg::Vst::ParamValue result = 0.0;

            if (controller.getParamValueByString (id, text, result) != Steinberg::kResultOk)
                throw Failure ("the plug-in rejected a value for " + name (id).toStdString());

            return result;
        }

    private:
        static juce::String fromVst (const Steinberg::Vst::TChar* text)
        {
            // TChar is a 16-bit UTF-16 unit, so the buffer is read through JUCE's UTF-16 pointer
            // up to its terminating zero.
            return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
        }

        // The array parameter decays to a pointer, so the writes land in the caller's String128.
        static void toVst (const juce::String& text, Steinberg::Vst::String128 out)
        {
            const auto utf16 = text.toUTF16();
            int i = 0;
            // At most 127 units are copied, leaving room for the terminator in the 128-unit
            // buffer; longer text is cut.
            for (auto p = utf16; ! p.isEmpty() && i < 127; ++p)
                out[i++] = (Steinberg::Vst::TChar) *p;
            out[i] = 0;
        }

        Steinberg::Vst::IEditController& controller;
    };

    // Six decimals, then trailing zeros and a bare point are trimmed: 2.5 gives 2.500000 then 2.5,
    // and 20 gives 20.000000 then 20.
    std::string formatNumber (double v)
    {
        auto text = juce::String (v, 6);
        if (text.containsChar ('.'))
            text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        return text.toStdString();
    }

    // One line per known id: the id padded to 9 columns, the title to 14, then the shown range;
    // find cannot fail here, since it searches the same list being walked.
    std::string parameterList (const Parameters& parameters)
    {
        std::string text;

        for (const auto* id : parameterIds)
        {
            const auto pid = *parameters.find (id);
            const auto range = parameters.range (pid);
            text += juce::String (id).paddedRight (' ', 9).toStdString()
                  + parameters.name (pid).paddedRight (' ', 14).toStdString()
                  + formatNumber (range.minimum) + " to " + formatNumber (range.maximum) + "\n";
        }

        return text;
    }

    /** The --set values as host parameter changes, checked against the plug-in's ranges. */
    ParameterChanges parameterChanges (const Options& options, const Parameters& parameters)
    {
        // Settings are converted in the order given, each to one normalised change, and the first
        // bad one ends the run.
        ParameterChanges changes;

        for (const auto& [id, text] : options.settings)
        {
            const auto pid = parameters.find (id);

            if (! pid)
            {
                std::string ids;
                for (const auto* known : parameterIds)
                    ids += (ids.empty() ? "" : ", ") + std::string (known);

                throw Failure ("unknown parameter \"" + id + "\"; tovo's parameters are " + ids);
            }

            // "1e999" reads as infinity: a number, and out of any range below.
            char* end = nullptr;
            // strtod skips leading whitespace, so " 5" passes; trailing text such as "5dB" leaves
            // end short of the terminator and is refused.
            const auto value = std::strtod (text.c_str(), &end);

            // An empty text is refused explicitly because strtod would read it as 0; NaN gets this
            // message here, though the range test would also refuse it.
            if (text.empty() || end == nullptr || *end != '\0' || std::isnan (value))
                throw Failure ("--set " + id + "=" + text + ": not a number");

            const auto range = parameters.range (*pid);

            // Both ends are inclusive: a range of 0 to 100 accepts 0 and 100 and refuses 100.5.
            if (! (value >= range.minimum && value <= range.maximum))
                throw Failure ("--set " + id + "=" + text + " is out of range: " + parameters.name (*pid).toStdString()
                               + " (" + id + ") takes " + formatNumber (range.minimum) + " to " + formatNumber (range.maximum));

            // The plain value is sent back through the plug-in's parser to get its normalised
            // form.
            changes.emplace_back (*pid, parameters.normalised (*pid, value));
        }

        return changes;
    }

    //==============================================================================
    /** Every file named on the command line, by identity: no output may be the
        input, the state read, or another output under another name. */
    void checkNoFileIsNamedTwice (const Options& options)
    {
        // Each file keeps its role and path for the message and an identity that compares the file
        // itself, not its spelling.
        struct Named { const char* role; std::string path; FileIdentity identity; };
        std::vector<Named> files;

        // Empty paths are skipped; a must-exist path that is missing is left out, while outputs
        // are added even before they exist.
        const auto add = [&] (const char* role, const std::string& path, bool mustExist)
        {
            if (path.empty())
                return;

            auto identity = identify (path);
            if (mustExist && ! identity.exists)
                return; // reported with its own message when it is opened

            files.push_back ({ role, path, std::move (identity) });
        };

        // Only the first input is checked, and standard input is never a file to compare.
        if (options.inputs[0] != standardStream)
            add ("INPUT", options.inputs[0], true);
        add ("--state", options.state, true);
        // Standard output is no file; the parser lets one output at most go there.
        if (options.output != standardStream)
            add ("OUTPUT", options.output, false);

        for (const auto& [name, path] : options.extraOutputs())
            if (*path != standardStream)
                add (name, *path, false);

        // Every pair is compared once; the later entry in the order added is named first, so an
        // output that is the input reads as OUTPUT ... is the same file as INPUT ....
        for (size_t i = 0; i < files.size(); ++i)
            for (size_t j = i + 1; j < files.size(); ++j)
                if (files[i].identity == files[j].identity)
                    throw Failure (std::string (files[j].role) + " " + inQuotes (files[j].path) + " is the same file as "
                                   + files[i].role + " " + inQuotes (files[i].path) + "; choose another name");
    }

    //==============================================================================
    /** The plug-in's own state blob: the component state without the framework
        wrapper's private trailer. The blob says its own length in its header. */
    std::vector<char> processorBlob (const std::vector<char>& componentState)
    {
        // The value the first four bytes must hold, read little-endian, for the header to be taken
        // as one.
        constexpr juce::uint32 xmlBlobMagic = 0x21324356;

        // Nine bytes at least: the four-byte magic, the four-byte length, and one byte counted
        // beyond the text.
        if (componentState.size() >= 9)
        {
            const auto magic = juce::ByteOrder::littleEndianInt (componentState.data());
            const auto textLength = (size_t) juce::ByteOrder::littleEndianInt (componentState.data() + 4);

            // Comparing with size - 9, which the check above keeps from underflowing, avoids
            // overflow in length + 9; example: size 120 and length 100 keep the first 109 bytes
            // and drop 11.
            if (magic == xmlBlobMagic && textLength <= componentState.size() - 9)
                return { componentState.begin(), componentState.begin() + (long) textLength + 9 };
        }

        return componentState;
    }

    std::vector<char> readWholeFile (const std::string& path, const char* what)
    {
        struct stat status {};
        // A directory is refused by name for a clearer message; a failing stat is left for the
        // open to report.
        if (::stat (path.c_str(), &status) == 0 && S_ISDIR (status.st_mode))
            throw Failure ("cannot read " + std::string (what) + " " + inQuotes (path) + ": it is a directory");

        std::ifstream in (path, std::ios::binary);
        if (! in)
            throw Failure ("cannot read " + std::string (what) + " " + inQuotes (path) + ": " + systemReason());

        // Reads everything to the end; an empty file gives an empty vector, which callers judge.
        std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (in.bad())
            throw Failure ("cannot read " + std::string (what) + " " + inQuotes (path) + ": " + systemReason());

        return bytes;
    }

    /** A saved state, checked to be tovo's before the plug-in sees it. */
    void loadState (const Instance& instance, const std::string& path)
    {
        const auto state = readWholeFile (path, "the state");
        // checkState gets the plug-in's class id as text, so a state saved by another plug-in is
        // refused before this one sees it.
        const auto check = checkState (state.data(), state.size(), instance.getClassID().toString (false));

        if (! check.isValid())
            throw Failure ("cannot use the state " + inQuotes (path) + ": " + check.problem);

        // A preset goes to setPreset, which answers with a bool; any other kind goes to
        // setComponentState, whose result code must be kResultOk.
        const auto applied = check.kind == StateKind::preset ? instance.setPreset (state)
                                                              : instance.setComponentState (state) == Steinberg::kResultOk;
        if (! applied)
            throw Failure ("the plug-in refused the state in " + inQuotes (path));
    }

    std::vector<char> stateToSave (const Instance& instance, const std::string& path)
    {
        // The destination's extension picks the form: .vstpreset gets a whole preset, any other
        // name the trimmed component blob.
        const auto isPreset = juce::File::createFileWithoutCheckingPath (path).hasFileExtension ("vstpreset");
        const auto state = isPreset ? instance.getPreset() : processorBlob (instance.getComponentState());

        if (state.empty())
            throw Failure ("the plug-in gave no state");

        return state;
    }

    //==============================================================================
    /** What the render leaves for the pictures and the summary. */
    struct Rendered
    {
        // Level traces of the input before processing and of the output after, both plotColumns
        // wide over the source's stated length.
        PeakTrace input, output;
        TriggerFinder triggers;
        // Present only when a spectrogram path is set; spectrogramPng dereferences both.
        std::optional<SpectrogramTrace> inputSpectrum, outputSpectrum;
        int64_t frames = 0;
    };

    /** Block by block: read, hand to the plug-in, write. Nothing holds the whole file. */
    Rendered render (Instance& instance, AudioSource& source, AudioSink& sink, const Options& options,
                     const ParameterChanges& changes, float triggerLevel)
    {
        // Everything is sized from the source's stated length before the first read.
        Rendered result { { plotColumns, source.length() }, { plotColumns, source.length() },
                          { (double) source.sampleRate(), triggerLevel }, {}, {} };

        if (! options.spectrogram.empty())
        {
            result.inputSpectrum.emplace (source.sampleRate(), source.length(), spectrogramColumns, spectrogramRows);
            result.outputSpectrum.emplace (source.sampleRate(), source.length(), spectrogramColumns, spectrogramRows);
        }
        // The bar shows only when not quiet, standard error is a terminal and the input runs over
        // three seconds: at 48000 Hz, more than 144000 frames.
        Progress progress (! options.quiet && ::isatty (STDERR_FILENO) && source.length() > 3 * (int64_t) source.sampleRate(),
                           source.length());

        std::vector<std::vector<float>> block;
        std::vector<float*> pointers ((size_t) source.numChannels());

        // Pointers are taken afresh on each call, so every view points at the channel vectors'
        // current storage.
        const auto view = [&] (int n)
        {
            for (size_t c = 0; c < pointers.size(); ++c)
                pointers[c] = block[c].data();
            return juce::AudioBuffer<float> (pointers.data(), (int) pointers.size(), n);
        };

        // The loop stops at the first read that yields no frames; frames grows after each block,
        // so start is that block's first frame.
        for (int n; (n = source.read (block, options.blockSize)) > 0; result.frames += n)
        {
            const auto start = result.frames;
            // The triggers, the input trace and the input spectrum see the block before process
            // rewrites it in place; the output trace and spectrum see it after.
            result.triggers.add (view (n), n, start);
            result.input.add (view (n), n, start);
            if (result.inputSpectrum)
                result.inputSpectrum->add (view (n), n, start);

            // Parameter changes travel only with the block at frame 0; every later block gets
            // none.
            if (! instance.process (block, n, start == 0 ? changes : ParameterChanges {}))
                throw Failure ("the plug-in failed to process the block at frame " + std::to_string (start));

            result.output.add (view (n), n, start);
            if (result.outputSpectrum)
                result.outputSpectrum->add (view (n), n, start);
            sink.write (block, n);
            progress.update (start + n);
        }

        // The two spectra exist together, so one test covers both; finish runs once, after the
        // last block.
        if (result.inputSpectrum)
        {
            result.inputSpectrum->finish();
            result.outputSpectrum->finish();
        }

        progress.finish();
        return result;
    }

    std::vector<char> pngOf (const juce::Image& image)
    {
        juce::MemoryOutputStream png;
        // Encodes into memory; the bytes are copied out because the stream ends with this
        // function.
        if (! juce::PNGImageFormat().writeImageToStream (image, png))
            throw Failure ("cannot encode a picture");

        const auto* data = static_cast<const char*> (png.getData());
        return { data, data + png.getDataSize() };
    }

    std::vector<char> plotPng (const Rendered& rendered, const AudioSource& source, const juce::String& title)
    {
        // The plot holds pointers into rendered's traces, which live past the draw call.
        LevelPlotData plot;
        plot.input = &rendered.input;
        plot.output = &rendered.output;
        plot.totalSamples = source.length();
        plot.sampleRate = source.sampleRate();
        plot.triggers = rendered.triggers.getInstants();
        plot.title = title;
        return pngOf (drawLevelPlot (plot));
    }

    std::vector<char> spectrogramPng (const Rendered& rendered, const AudioSource& source, const SweepSettings& sweep,
                                      const juce::String& title)
    {
        // Needs both spectra; renderOne calls this only when a spectrogram path is set, which is
        // also when render created them.
        SpectrogramData picture;
        picture.input = &*rendered.inputSpectrum;
        picture.output = &*rendered.outputSpectrum;
        picture.totalSamples = source.length();
        picture.sampleRate = source.sampleRate();
        picture.numChannels = source.numChannels();
        picture.triggers = rendered.triggers.getInstants();
        picture.sweep = sweep;
        // Rounds to two decimals before trimming: 1234.5678 Hz shows as 1234.57.
        const auto shown = [] (float value) { return formatNumber (std::round (value * 100.0) / 100.0); };
        picture.title = title + "    start " + shown (sweep.start) + " Hz, stop " + shown (sweep.stop)
                      + " Hz, rate " + shown (sweep.rateMs) + " ms";
        return pngOf (drawSpectrogram (picture));
    }

    void warn (const std::string& text)
    {
        std::cerr << "tovo-render: warning: " << text << "\n";
    }

    //==============================================================================
    /** One INPUT to one OUTPUT, in this process. */
    int renderOne (Instance& instance, const Parameters& parameters, const Options& options, const ParameterChanges& changes)
    {
        // Clashing names stop the run before the input is opened or any output prepared.
        checkNoFileIsNamedTwice (options);

        AudioSource source (options.inputs[0]);
        // The format follows from the input's description, the output type taken from its name or
        // --type, and the bit and float options.
        const auto outputFormat = chooseOutputFormat (source.description(), outputTypeOf (options.output, options.type),
                                                      options.bits, options.writeFloat);

        if (! source.headerWarning().empty())
            warn (source.headerWarning());

        // The state is applied before start and before the settings, so --set values override what
        // it holds.
        if (! options.state.empty())
            loadState (instance, options.state);

        // Every output is prepared before the work, and moved into place only at the end.
        PendingOutput pendingAudio (options.output, options.overwrite);
        std::optional<PendingOutput> pendingPlot, pendingSpectrogram, pendingState;

        if (! options.plot.empty())
            pendingPlot.emplace (options.plot, options.overwrite);

        if (! options.spectrogram.empty())
            pendingSpectrogram.emplace (options.spectrogram, options.overwrite);

        if (! options.saveState.empty())
            pendingState.emplace (options.saveState, options.overwrite);

        // A refusal names the channel count and the rate that were asked for.
        if (! instance.start (source.sampleRate(), options.blockSize, source.numChannels()))
            throw Failure ("the plug-in cannot process " + std::to_string (source.numChannels()) + " channels at "
                           + std::to_string (source.sampleRate()) + " Hz");

        // The settings arrive as host changes with the first block, as automation does;
        // the controller hears of them too, so that a saved state and the plot agree.
        for (const auto& [id, value] : changes)
            instance.getController().setParamNormalized (id, value);

        // The values in force, from the state and the settings, as the plug-in shows them.
        const auto valueOf = [&] (const char* id)
        {
            const auto pid = *parameters.find (id);
            return (float) parameters.plainValue (pid, instance.getParamNormalized (pid));
        };

        // Read before render, since the trigger level is needed to find triggers as the input
        // streams.
        const auto triggerLevel = valueOf ("trigger");
        const SweepSettings sweep { valueOf ("start"), valueOf ("stop"), valueOf ("rate") };

        AudioSink sink (source, pendingAudio, outputFormat);
        const auto rendered = render (instance, source, sink, options, changes, triggerLevel);
        // The plug-in stops and the sink closes before any picture or state is made.
        instance.stop();
        sink.close();

        // A short read only warns; the pictures still span the stated length.
        if (rendered.frames < source.length())
            warn (inQuotes (source.name()) + " ended after " + std::to_string (rendered.frames) + " of its "
                  + std::to_string (source.length()) + " frames");

        const auto shownOutput = options.output == standardStream ? std::string ("standard output") : options.output;

        // Only file names appear, as in.wav  ->  out.flac, with standard output shown by that
        // phrase.
        const auto title = juce::File::createFileWithoutCheckingPath (source.name()).getFileName() + "  ->  "
                         + juce::File::createFileWithoutCheckingPath (shownOutput).getFileName();

        if (pendingPlot)
        {
            const auto png = plotPng (rendered, source, title);
            pendingPlot->write (png.data(), png.size());
        }

        if (pendingSpectrogram)
        {
            const auto png = spectrogramPng (rendered, source, sweep, title);
            pendingSpectrogram->write (png.data(), png.size());
        }

        if (pendingState)
        {
            // The state is taken after the render, so it holds the values in force at the end.
            const auto state = stateToSave (instance, pendingState->destination());
            pendingState->write (state.data(), state.size());
        }

        // Audio commits first, then plot, spectrogram and state, each only if asked for.
        pendingAudio.commit();
        if (pendingPlot)  pendingPlot->commit();
        if (pendingSpectrogram) pendingSpectrogram->commit();
        if (pendingState) pendingState->commit();

        // The summary goes to standard error, leaving standard output free for audio written
        // there.
        if (! options.quiet)
        {
            const auto triggers = rendered.triggers.getInstants().size();
            std::cerr << "rendered " << shownOutput << ": " << rendered.frames << " frames, " << source.numChannels()
                      << (source.numChannels() == 1 ? " channel, " : " channels, ") << source.sampleRate() << " Hz, "
                      << majorName (outputFormat) << " " << encodingName (outputFormat) << ", "
                      << triggers << (triggers == 1 ? " trigger" : " triggers") << "\n";
        }

        return 0;
    }

    int run (const Options& options)
    {
        // Help and version return before the plug-in is loaded; --list needs the controller and
        // returns only after it.
        if (options.help)
        {
            std::cout << usageText();
            return 0;
        }

        if (options.version)
        {
            std::cout << "tovo-render " TOVO_VERSION "\n";
            return 0;
        }

        const auto bundle = bundlePath (options);
        struct stat bundleStatus {};

        // stat must succeed and show a directory; a plain file at the path is refused too.
        if (::stat (bundle.c_str(), &bundleStatus) != 0 || ! S_ISDIR (bundleStatus.st_mode))
            throw Failure ("cannot load the plug-in: no bundle at " + inQuotes (bundle)
                           + " (install tovo, or give --plugin PATH to tovo.vst3)");

        std::string error;
        auto module = tovo::host::loadModule (bundle, error);

        if (module == nullptr)
            throw Failure ("cannot load the plug-in " + inQuotes (bundle) + ": " + error);

        Instance instance (*module);
        if (! instance.isValid())
            throw Failure ("cannot create tovo from " + inQuotes (bundle));

        const Parameters parameters (instance.getController());

        if (options.list)
        {
            std::cout << parameterList (parameters);
            return 0;
        }

        const auto changes = parameterChanges (options, parameters);

        if (! options.isBatch())
            return renderOne (instance, parameters, options, changes);

        // A batch is checked whole before anything renders: its files, and the
        // state every file starts from.
        const auto batch = planBatch (options);

        // A batch that plans to a single file renders here, under its planned output name.
        if (batch.size() == 1)
        {
            auto single = options;
            single.output = batch.front().output;
            return renderOne (instance, parameters, single, changes);
        }

        // Loading the state here proves it usable before runBatch starts, which gets this
        // program's path and the bundle.
        if (! options.state.empty())
            loadState (instance, options.state);

        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        return runBatch (options, batch, program.toStdString(), bundle);
    }
}

int main (int argc, char** argv)
{
    removeTemporaryFilesOnSignals();
    juce::ScopedJuceInitialiser_GUI juceInitialiser; // fonts for the pictures

    try
    {
        // UsageError's handler comes before the general one, so it alone adds the usage text and
        // exit code 2; other failures exit with 1.
        return run (parseCommandLine (argc, argv));
    }
    catch (const UsageError& e)
    {
        std::cerr << "tovo-render: " << e.what() << "\n\n" << usageText();
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "tovo-render: " << e.what() << "\n";
        return 1;
    }
}
