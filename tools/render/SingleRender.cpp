/*
 * Renders one input to one output in this process: it checks that no file is named twice, opens
 * the input, loads any state, prepares every output, starts the plug-in and streams blocks through
 * it into the audio sink, then writes the pictures and state and commits every output.
 * PendingOutputs holds the pending files until that commit, SettingsInForce reads the trigger and
 * sweep once the plug-in has started, and render fills a Rendered from each block before and after
 * processing.
 */
#include "SingleRender.h"

#include "AudioFile.h"
#include "OutputFormat.h"
#include "Pictures.h"
#include "Progress.h"
#include "SavedState.h"

#include <iostream>
#include <optional>

#include <unistd.h>

namespace tovo::render
{
namespace
{
    using tovo::host::Instance;

    void warn (const std::string& text)
    {
        std::cerr << "tovo-render: warning: " << text << "\n";
    }

    /** Every file named on the command line, by identity: no output may be the
        input, the state read, or another output under another name. */
    void checkNoFileIsNamedTwice (const Options& options)
    {
        // Each file keeps its role and path for the message and an identity that compares the
        // file, not its spelling.
        struct Named { const char* role; std::string path; FileIdentity identity; };
        std::vector<Named> files;

        const auto add = [&] (const char* role, const std::string& path, bool mustExist)
        {
            if (path.empty())
                return;

            // A must-exist path that is missing is left out; outputs are added even before they
            // exist.
            auto identity = identify (path);
            if (mustExist && ! identity.exists)
                return; // reported with its own message when it is opened

            files.push_back ({ role, path, std::move (identity) });
        };

        if (options.inputs[0] != standardStream)
            add ("INPUT", options.inputs[0], true);
        add ("--state", options.state, true);
        // Standard output is no file; the parser lets one output at most go there.
        if (options.output != standardStream)
            add ("OUTPUT", options.output, false);

        for (const auto& [name, path] : options.extraOutputs())
            if (*path != standardStream)
                add (name, *path, false);

        // Each pair is compared once; the later entry is named first, so an output that is the
        // input reads as OUTPUT ... is the same file as INPUT ....
        for (size_t i = 0; i < files.size(); ++i)
            for (size_t j = i + 1; j < files.size(); ++j)
                if (files[i].identity == files[j].identity)
                    throw Failure (std::string (files[j].role) + " " + inQuotes (files[j].path) + " is the same file as "
                                   + files[i].role + " " + inQuotes (files[i].path) + "; choose another name");
    }

    /** Every output, prepared before the work and moved into place only when all are written. */
    struct PendingOutputs
    {
        // The audio output is always prepared; the other three only for non-empty paths.
        explicit PendingOutputs (const Options& options) : audio (options.output, options.overwrite)
        {
            const auto prepare = [&] (std::optional<PendingOutput>& output, const std::string& path)
            {
                if (! path.empty())
                    output.emplace (path, options.overwrite);
            };

            prepare (plot, options.plot);
            prepare (spectrogram, options.spectrogram);
            prepare (state, options.saveState);
        }

        void commit()
        {
            audio.commit();
            // The loop walks pointers to the optionals, committing only those that hold an output.
            for (auto* output : { &plot, &spectrogram, &state })
                if (*output)
                    (*output)->commit();
        }

        PendingOutput audio;
        std::optional<PendingOutput> plot, spectrogram, state;
    };

    /** The trigger and the sweep in force, from the state and the settings, as the plug-in shows them. */
    struct SettingsInForce
    {
        // Must follow startPlugin, so the controller already holds the --set values when they are
        // read.
        SettingsInForce (const Instance& instance, const PluginParameters& parameters)
        {
            const auto valueOf = [&] (const char* id)
            {
                const auto pid = *parameters.find (id);
                return (float) parameters.plainValue (pid, instance.getParamNormalized (pid));
            };

            triggerLevel = valueOf ("trigger");
            sweep = { valueOf ("start"), valueOf ("stop"), valueOf ("rate") };
        }

        float triggerLevel;
        SweepSettings sweep;
    };

    void startPlugin (Instance& instance, const AudioSource& source, const Options& options, const ParameterChanges& changes)
    {
        if (! instance.start (source.sampleRate(), options.blockSize, source.numChannels()))
            throw Failure ("the plug-in cannot process " + std::to_string (source.numChannels()) + " channels at "
                           + std::to_string (source.sampleRate()) + " Hz");

        // The settings arrive as host changes with the first block, as automation does;
        // the controller hears of them too, so that a saved state and the plot agree.
        for (const auto& [id, value] : changes)
            instance.getController().setParamNormalized (id, value);
    }

    /** Block by block: read, hand to the plug-in, write. Nothing holds the whole file. */
    Rendered render (Instance& instance, AudioSource& source, AudioSink& sink, const Options& options,
                     const ParameterChanges& changes, float triggerLevel)
    {
        Rendered result (source, triggerLevel, ! options.spectrogram.empty());
        // The bar shows only when not quiet, standard error is a terminal and the input is longer
        // than three seconds of frames.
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

        // Stops at the first read yielding no frames; start is each block's first frame, since
        // frames grows only after the block.
        for (int n; (n = source.read (block, options.blockSize)) > 0; result.frames += n)
        {
            const auto start = result.frames;
            // The input side sees the block before process rewrites it in place; addOutput sees
            // the processed samples.
            result.addInput (view (n), n, start);

            // Parameter changes travel only with the block at frame 0.
            if (! instance.process (block, n, start == 0 ? changes : ParameterChanges {}))
                throw Failure ("the plug-in failed to process the block at frame " + std::to_string (start));

            result.addOutput (view (n), n, start);
            sink.write (block, n);
            progress.update (start + n);
        }

        // Called once, after the last block.
        result.finish();
        progress.finish();
        return result;
    }

    std::string shownOutputOf (const Options& options)
    {
        return options.output == standardStream ? std::string ("standard output") : options.output;
    }

    /** The pictures and the saved state, into their pending files. */
    void writeExtras (PendingOutputs& outputs, const Instance& instance, const Rendered& rendered,
                      const AudioSource& source, const Options& options, const SweepSettings& sweep)
    {
        // Only file names appear, as in.wav  ->  out.flac.
        const auto title = juce::File::createFileWithoutCheckingPath (source.name()).getFileName() + "  ->  "
                         + juce::File::createFileWithoutCheckingPath (shownOutputOf (options)).getFileName();

        if (outputs.plot)
        {
            const auto png = levelPlotPng (rendered, source, title);
            outputs.plot->write (png.data(), png.size());
        }

        if (outputs.spectrogram)
        {
            const auto png = spectrogramPng (rendered, source, sweep, title);
            outputs.spectrogram->write (png.data(), png.size());
        }

        if (outputs.state)
        {
            // Taken after the render, so the state holds the values in force at its end.
            const auto state = stateToSave (instance, outputs.state->destination());
            outputs.state->write (state.data(), state.size());
        }
    }

    void printSummary (const Rendered& rendered, const AudioSource& source, const Options& options, int outputFormat)
    {
        const auto triggers = rendered.triggers.getInstants().size();
        // Written to standard error, leaving standard output free for audio sent there.
        std::cerr << "rendered " << shownOutputOf (options) << ": " << rendered.frames << " frames, " << source.numChannels()
                  << (source.numChannels() == 1 ? " channel, " : " channels, ") << source.sampleRate() << " Hz, "
                  << majorName (outputFormat) << " " << encodingName (outputFormat) << ", "
                  << triggers << (triggers == 1 ? " trigger" : " triggers") << "\n";
    }
}

int renderOne (Instance& instance, const PluginParameters& parameters, const Options& options, const ParameterChanges& changes)
{
    checkNoFileIsNamedTwice (options);

    AudioSource source (options.inputs[0]);
    const auto outputFormat = chooseOutputFormat (source.description(), outputTypeOf (options.output, options.type),
                                                  options.bits, options.writeFloat);

    if (! source.headerWarning().empty())
        warn (source.headerWarning());

    // Applied before the plug-in starts and before the settings, so --set values override the
    // state.
    if (! options.state.empty())
        loadState (instance, options.state);

    // Prepared before the plug-in starts or any audio is read.
    PendingOutputs outputs (options);
    startPlugin (instance, source, options, changes);
    const SettingsInForce settings (instance, parameters);

    AudioSink sink (source, outputs.audio, outputFormat);
    const auto rendered = render (instance, source, sink, options, changes, settings.triggerLevel);
    // The plug-in stops and the sink closes before any picture or state is made.
    instance.stop();
    sink.close();

    // A short read only warns; the extras are still written and committed.
    if (rendered.frames < source.length())
        warn (inQuotes (source.name()) + " ended after " + std::to_string (rendered.frames) + " of its "
              + std::to_string (source.length()) + " frames");

    writeExtras (outputs, instance, rendered, source, options, settings.sweep);
    // Nothing is moved into place until every extra has been written.
    outputs.commit();

    if (! options.quiet)
        printSummary (rendered, source, options, outputFormat);

    return 0;
}
}
