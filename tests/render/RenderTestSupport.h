/*
 * Helpers for the end-to-end tests: they run the tool as a child process, provide per-test scratch
 * folders, generate test signals and run the processor in-process for reference. runTool and
 * runShell both go through runProcess, add the plug-in bundle, and return the exit code with
 * stdout and stderr combined. Audio is written and read either through JUCE's basic formats or
 * through libsndfile, which handles any format it supports, with interleaved float frames and the
 * SF_INFO kept. processDirectly and settingArguments take the same Settings, so a test can give
 * identical parameters to the tool and to the in-process processor and compare the results.
 */
#pragma once

// Shared by the end-to-end tests of tovo-render: running the tool, scratch
// folders, test signals, and the processor run directly for comparison.

#include "TestUtilities.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

namespace rendertest
{
    // The bundle path passed as --plugin on every tool run.
    inline const juce::String bundle { TOVO_TEST_BUNDLE };

    struct ToolResult
    {
        // Stays -1 when the process could not be started.
        int exitCode = -1;
        juce::String output; // stdout and stderr together
    };

    inline ToolResult runProcess (const juce::StringArray& command)
    {
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return {};

        ToolResult result;
        // All output is read before waiting. The wait is then capped at 120000 ms before the exit
        // code is taken.
        result.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        result.exitCode = (int) process.getExitCode();
        return result;
    }

    inline ToolResult runTool (const juce::StringArray& arguments)
    {
        juce::StringArray command { TOVO_RENDER_TOOL };
        command.addArray (arguments);
        command.addArray ({ "--plugin", bundle });
        return runProcess (command);
    }

    /** A shell command line, with $TOVO standing for the tool and its bundle. */
    inline ToolResult runShell (const juce::String& commandLine, const juce::File& folder)
    {
        // The tool path and bundle are single-quoted inside TOVO. Replacing $TOVO with "eval
        // $TOVO" makes the shell re-split those quoted words; a plain expansion would keep the
        // quote characters as part of the arguments.
        const auto tool = juce::String (TOVO_RENDER_TOOL).quoted ('\'') + " --plugin " + bundle.quoted ('\'');
        // pipefail makes a failure anywhere in a pipeline set the status returned here.
        const auto script = "cd " + folder.getFullPathName().quoted ('\'') + " && TOVO=\"" + tool + "\" && set -o pipefail && "
                          + commandLine.replace ("$TOVO", "eval $TOVO");
        return runProcess ({ "/bin/bash", "-c", script });
    }

    /** A scratch directory per test, removed afterwards. */
    struct Scratch
    {
        // dir is initialised before this body runs, so the folder is created under the unique name
        // chosen below.
        Scratch()  { dir.createDirectory(); }
        ~Scratch() { dir.deleteRecursively(); }

        juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
        /** Everything in the directory, hidden files included. */
        juce::StringArray entries() const
        {
            juce::StringArray names;
            // Recursive, with each entry's path relative to dir, sorted case-sensitively.
            for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, true))
                names.add (f.getRelativePathFrom (dir));
            names.sort (false);
            return names;
        }

        // createTempFile gives a name unused in the system's temporary folder; the file is not
        // created by this call.
        juce::File dir { juce::File::createTempFile ("tovo-render-test") };
    };

    inline juce::AudioFormatManager& formatManager()
    {
        // One manager is shared by all callers; basic formats are registered only on the first
        // call.
        static juce::AudioFormatManager formats;
        if (formats.getNumKnownFormats() == 0)
            formats.registerBasicFormats();
        return formats;
    }

    /** Decaying plucks with rests, so that the trigger fires and re-arms. */
    inline juce::AudioBuffer<float> plucks (int channels, int numSamples, double sampleRate)
    {
        juce::AudioBuffer<float> buffer (channels, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            // Each 0.4 s period holds 0.25 s of a decaying 55 Hz sine at up to 0.7, then silence.
            // At 44100 Hz that is 11025 sounding samples out of every 17640. Every channel after
            // the first is scaled by 0.7.
            const auto t = (double) i / sampleRate;
            const auto since = std::fmod (t, 0.4);
            const auto value = since < 0.25 ? 0.7 * std::exp (-since * 12.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * since)
                                             : 0.0;
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, (float) (value * (c == 0 ? 1.0 : 0.7)));
        }

        return buffer;
    }

    inline bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
    {
        // FileOutputStream appends to an existing file, so the old file is removed first.
        file.deleteFile();
        auto* format = formatManager().findFormatForFileExtension (file.getFileExtension());
        if (format == nullptr)
            return false;

        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                                  (unsigned) audio.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
            return false;

        // The writer now owns the stream. If createWriterFor failed, the unique_ptr still deletes
        // the stream instead.
        stream.release();
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
        int bits = 0;
        juce::String format;
    };

    inline std::optional<Audio> readAudio (const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formatManager().createReaderFor (file));
        if (reader == nullptr)
            return {};

        Audio audio;
        // The length in samples is cast to int, which limits what this can read.
        audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
        audio.sampleRate = reader->sampleRate;
        audio.bits = (int) reader->bitsPerSample;
        audio.format = reader->getFormatName();
        return audio;
    }

    /** Samples as the tool stores them at an integer depth: rounded to the
        nearest step and clipped; float files keep them as they are. */
    inline juce::AudioBuffer<float> asStored (juce::AudioBuffer<float> audio, int bits)
    {
        if (bits == 32 || bits == 0)
            return audio;

        // With 16 bits, scale is 32768. A sample of 0.5 stays 16384 / 32768, while 1.0 rounds to
        // 32768, clips to 32767 and reads back as about 0.99997. nearbyint rounds ties to even in
        // the default rounding mode.
        const auto scale = std::ldexp (1.0, bits - 1);
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, (float) (std::clamp (std::nearbyint ((double) audio.getSample (c, i) * scale), -scale, scale - 1.0) / scale));

        return audio;
    }

    using Settings = std::vector<std::pair<const char*, float>>;

    /** The processor itself, fed the same samples in the same blocks. */
    inline juce::AudioBuffer<float> processDirectly (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                              const Settings& settings)
    {
        TovoAudioProcessor proc;
        useChannels (proc, input.getNumChannels());

        for (const auto& [id, value] : settings)
            setParameter (proc, id, value);

        proc.prepareToPlay (sampleRate, blockSize);
        // The input is copied and processed in place. Each block below refers to the copy's memory
        // without copying it.
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            // The last block may be shorter. For example, 30000 samples at 512 gives 58 full
            // blocks (29696 samples) and one of 304.
            const auto n = std::min (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
            proc.processBlock (block, midi);
        }

        return output;
    }

    inline juce::StringArray settingArguments (const Settings& settings)
    {
        juce::StringArray args;
        for (const auto& [id, value] : settings)
            args.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
        return args;
    }

    inline void expectSameAudio (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
    {
        ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
        ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());

        // Samples must match exactly; ASSERT_EQ stops at the first differing sample.
        for (int c = 0; c < actual.getNumChannels(); ++c)
            for (int i = 0; i < actual.getNumSamples(); ++i)
                ASSERT_EQ (actual.getSample (c, i), expected.getSample (c, i)) << "channel " << c << ", sample " << i;
    }

    //==============================================================================
    // Files of any format libsndfile writes, and read back with their format.
    struct SoundFile
    {
        SF_INFO info {};
        juce::AudioBuffer<float> samples;
    };

    using Decorate = std::function<void (SNDFILE*)>;

    inline bool writeSound (const juce::File& file, int format, const juce::AudioBuffer<float>& audio, int sampleRate,
                     const Decorate& decorate = {})
    {
        SF_INFO info {};
        info.format = format;
        info.channels = audio.getNumChannels();
        info.samplerate = sampleRate;
        auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        if (sf == nullptr)
            return false;

        // Runs between opening and the first write, where metadata can be attached.
        if (decorate)
            decorate (sf);

        // libsndfile takes interleaved frames: frame i, channel c is at i × channels + c.
        std::vector<float> frames ((size_t) (audio.getNumSamples() * audio.getNumChannels()));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < audio.getNumChannels(); ++c)
                frames[(size_t) (i * audio.getNumChannels() + c)] = audio.getSample (c, i);

        const auto written = sf_writef_float (sf, frames.data(), audio.getNumSamples());
        // Succeeds only if closing worked and every frame was written.
        return sf_close (sf) == 0 && written == audio.getNumSamples();
    }

    inline std::optional<SoundFile> readSound (const juce::File& file, SNDFILE** keepOpen = nullptr)
    {
        SoundFile sound;
        auto* sf = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &sound.info);
        if (sf == nullptr)
            return {};

        // Sized from the header's frame count; the frames are de-interleaved into one channel per
        // buffer row below.
        std::vector<float> frames ((size_t) (sound.info.frames * sound.info.channels));
        sf_readf_float (sf, frames.data(), sound.info.frames);
        sound.samples.setSize (sound.info.channels, (int) sound.info.frames);
        for (int i = 0; i < (int) sound.info.frames; ++i)
            for (int c = 0; c < sound.info.channels; ++c)
                sound.samples.setSample (c, i, frames[(size_t) (i * sound.info.channels + c)]);

        // With keepOpen, the caller receives the handle, can query metadata, and must close it
        // with sf_close.
        if (keepOpen != nullptr)
            *keepOpen = sf;
        else
            sf_close (sf);

        return sound;
    }

}
