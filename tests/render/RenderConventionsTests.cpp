// tovo-render as audio command lines are used: the output's format from its
// name, WAVs that stay the WAVs they were, pipes, and folders of files.

#include "RenderTestSupport.h"

#include <cstring>

#include <sys/wait.h>

using namespace rendertest;

namespace
{
    /** The format tag of a WAV file's fmt chunk, and its subformat when extensible. */
    std::pair<int, int> waveTags (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        const auto* data = static_cast<const char*> (bytes.getData());

        // This assumes fmt directly follows the 12-byte RIFF header, which puts the format tag at
        // byte 20 and an extensible file's subformat at byte 44. Files shorter than 46 bytes, or
        // with fmt anywhere else, give {-1, -1}.
        if (bytes.getSize() < 46 || std::memcmp (data + 12, "fmt ", 4) != 0)
            return { -1, -1 };

        const auto tag = (int) juce::ByteOrder::littleEndianShort (data + 20);
        // For a non-extensible tag the subformat repeats the tag, so plain PCM gives {1, 1}, float
        // gives {3, 3} and extensible PCM gives {0xfffe, 1}.
        return { tag, tag == 0xfffe ? (int) juce::ByteOrder::littleEndianShort (data + 44) : tag };
    }

    bool hasChunk (const juce::File& file, const char* name)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        // Only the first 256 bytes are searched, so a chunk placed after the sample data would not
        // be found; a match can also come from any four bytes that happen to spell the name.
        return ::memmem (bytes.getData(), std::min<size_t> (bytes.getSize(), 256), name, 4) != nullptr;
    }

    /** A command line the tool refuses: its status, a part of its message,
        and every file of the scratch folder as it was. */
    struct Refusal { const char* name; juce::StringArray args; int exitCode; const char* message; };

    // Compares scratch.entries() before and after the run, so a refused command line must leave
    // the folder's entries as they were, with no file added or changed.
    void expectRefused (const Scratch& scratch, const Refusal& c)
    {
        SCOPED_TRACE (c.name);
        const auto before = scratch.entries();
        const auto result = runTool (c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (scratch.entries(), before);
    }

    // These settings are given both to the tool and to processDirectly, so a rendered file can be
    // checked sample by sample against the processor's own output.
    const Settings settings { { "trigger", 0.1f }, { "start", 300.0f }, { "res", 5.0f }, { "sub", 0.4f } };

    juce::StringArray withSettings (juce::StringArray args)
    {
        // Appends the settings in their command-line form after whatever arguments the caller
        // already gave.
        args.addArray (settingArguments (settings));
        return args;
    }
}

//==============================================================================
TEST (RenderConventions, TheOutputsFormatComesFromItsName)
{
    constexpr auto wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    constexpr auto mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

    // expected 0: lossy, checked for its format and length only.
    struct Case { const char* input; int inputFormat; int rate; const char* output; juce::StringArray options; int expected; int bits; };
    // The rows show the defaults: lossy and float inputs become 24-bit, integer inputs keep their
    // depth, and 32-bit integer into FLAC falls to 24. The extension is read without regard to
    // case (OUT.AIF), and -t overrides the output name's extension.
    const Case cases[] {
        { "song.mp3",  mp3,                                 44100, "out.wav",  {},                 SF_FORMAT_WAV  | SF_FORMAT_PCM_24, 24 },
        { "song.mp3",  mp3,                                 44100, "out.mp3",  {},                 mp3, 0 },
        { "in.flac",   SF_FORMAT_FLAC | SF_FORMAT_PCM_24,   48000, "out.wav",  { "--bits", "24" }, SF_FORMAT_WAV  | SF_FORMAT_PCM_24, 24 },
        { "in.flac",   SF_FORMAT_FLAC | SF_FORMAT_PCM_16,   44100, "out.wav",  {},                 SF_FORMAT_WAV  | SF_FORMAT_PCM_16, 16 },
        { "in.wav",    wav16,                               44100, "out.flac", {},                 SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16 },
        { "in.wav",    SF_FORMAT_WAV | SF_FORMAT_PCM_24,    48000, "out.flac", { "-b", "16" },     SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16 },
        { "in.wav",    SF_FORMAT_WAV | SF_FORMAT_FLOAT,     48000, "out.flac", {},                 SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24 },
        { "in.wav",    SF_FORMAT_WAV | SF_FORMAT_PCM_32,    48000, "out.flac", {},                 SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24 },
        { "in.ogg",    SF_FORMAT_OGG | SF_FORMAT_VORBIS,    48000, "out.wav",  {},                 SF_FORMAT_WAV  | SF_FORMAT_PCM_24, 24 },
        { "in.wav",    wav16,                               44100, "out.aiff", {},                 SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16 },
        { "in.wav",    wav16,                               44100, "OUT.AIF",  { "--float" },      SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 32 },
        { "in.wav",    wav16,                               44100, "out.w64",  { "--bits", "8" },  SF_FORMAT_W64  | SF_FORMAT_PCM_U8, 8 },
        { "in.aiff",   SF_FORMAT_AIFF | SF_FORMAT_PCM_24,   96000, "out.caf",  {},                 SF_FORMAT_CAF  | SF_FORMAT_PCM_24, 24 },
        { "in.wav",    wav16,                               44100, "out.au",   { "--bits=32" },    SF_FORMAT_AU   | SF_FORMAT_PCM_32, 32 },
        { "in.wav",    wav16,                               44100, "out.rf64", {},                 SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 16 },
        { "in.wav",    wav16,                               44100, "out.ogg",  {},                 0, 0 },
        { "in.wav",    wav16,                               48000, "out.opus", {},                 0, 0 },
        { "in.wav",    wav16,                               44100, "out.mp3",  {},                 0, 0 },
        { "in.wav",    wav16,                               44100, "named.wav", { "-t", "flac" },  SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.input) + " -> " + c.output + " " + c.options.joinIntoString (" "));
        Scratch scratch;
        const auto in = scratch.file (c.input), out = scratch.file (c.output);
        // The input has two channels of c.rate * 3 / 4 frames, for example 33075 frames at 44100.
        ASSERT_TRUE (writeSound (in, c.inputFormat, plucks (2, c.rate * 3 / 4, c.rate), c.rate));
        // The input is read back after writing, so the reference is computed from the decoded
        // samples, lossy coding included.
        const auto input = readSound (in);
        ASSERT_TRUE (input.has_value());

        auto args = withSettings ({ in.getFullPathName(), out.getFullPathName() });
        args.addArray (c.options);
        const auto result = runTool (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto output = readSound (out);
        ASSERT_TRUE (output.has_value());
        EXPECT_EQ (output->info.samplerate, c.rate);
        EXPECT_EQ (output->info.channels, 2);

        // A lossy output cannot match sample by sample, so only its type, subtype and a length
        // within 0.05 s of the input are checked; at 44100 that margin is 2205 frames.
        if (c.expected == 0)
        {
            const auto type = juce::String (c.output).fromLastOccurrenceOf (".", false, false);
            // Opus is written in an Ogg container, so ogg and opus outputs both expect
            // SF_FORMAT_OGG and differ only in subtype.
            EXPECT_EQ ((output->info.format & SF_FORMAT_TYPEMASK), type == "mp3" ? SF_FORMAT_MPEG : SF_FORMAT_OGG);
            EXPECT_EQ (output->info.format & SF_FORMAT_SUBMASK, type == "mp3" ? SF_FORMAT_MPEG_LAYER_III
                                                                 : type == "opus" ? SF_FORMAT_OPUS : SF_FORMAT_VORBIS);
            EXPECT_NEAR ((double) output->info.frames, (double) input->info.frames, 0.05 * c.rate);
            continue;
        }

        // Endianness bits are masked off, so the byte order of an AIFF, AU or CAF file does not
        // affect the comparison.
        EXPECT_EQ (output->info.format & ~SF_FORMAT_ENDMASK, c.expected);
        // A lossless conversion must keep the exact frame count before the samples are compared.
        ASSERT_EQ (output->info.frames, input->info.frames);

        // What the processor makes of the decoded input, stored at the output's depth.
        const auto expected = processDirectly (input->samples, c.rate, 512, settings);
        // Float output must match exactly. Integer output may differ by 0.6 of one step, 1 /
        // 2^(bits-1): for 16 bits that is 0.6 / 32768, about 1.8e-5, and for 8 bits 0.6 / 128,
        // about 0.0047.
        const auto tolerance = c.bits == 32 && (c.expected & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ? 0.0 : 0.6 / std::ldexp (1.0, c.bits - 1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_NEAR (output->samples.getSample (ch, i), expected.getSample (ch, i), tolerance) << "channel " << ch << ", frame " << i;
    }
}

TEST (RenderConventions, AWavStaysTheWavItWas)
{
    // The check with Python's wave module runs only where this interpreter exists.
    const auto python = juce::File ("/usr/bin/python3");

    // tag and subformat are what waveTags must return for the output, and fact says a fact chunk
    // must be present.
    struct Case { const char* name; int inputFormat; juce::StringArray options; int tag, subformat; bool fact; };
    // A WAV input keeps its plain or extensible form, --float gives tag 3 with a fact chunk, and
    // non-WAV inputs become plain WAV files.
    const Case cases[] {
        { "plain 16-bit",                  SF_FORMAT_WAV   | SF_FORMAT_PCM_16, {},               1,      1, false },
        { "plain 24-bit",                  SF_FORMAT_WAV   | SF_FORMAT_PCM_24, {},               1,      1, false },
        { "plain 16-bit, --float",         SF_FORMAT_WAV   | SF_FORMAT_PCM_16, { "--float" },    3,      3, true },
        { "plain float, --bits 24",        SF_FORMAT_WAV   | SF_FORMAT_FLOAT,  { "--bits", "24" }, 1,    1, false },
        { "extensible 24-bit",             SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, {},               0xfffe, 1, false },
        { "extensible 16-bit, --float",    SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, { "--float" },    0xfffe, 3, true },
        { "FLAC into a WAV",               SF_FORMAT_FLAC  | SF_FORMAT_PCM_16, {},               1,      1, false },
        { "AIFF float into a WAV",         SF_FORMAT_AIFF  | SF_FORMAT_FLOAT,  {},               3,      3, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scratch scratch;
        // The input file is named for its format type: .flac, .aiff, or otherwise .wav.
        const auto in = scratch.file ((c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? "in.flac"
                                      : (c.inputFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF ? "in.aiff" : "in.wav");
        const auto out = scratch.file ("out.wav");
        // 20000 frames at 44100, which is the count the Python reader must report below.
        ASSERT_TRUE (writeSound (in, c.inputFormat, plucks (2, 20000, 44100.0), 44100));

        auto args = juce::StringArray { in.getFullPathName(), out.getFullPathName() };
        args.addArray (c.options);
        const auto result = runTool (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        EXPECT_EQ (waveTags (out), std::make_pair (c.tag, c.subformat));
        // Only the required fact chunk is checked; whether one appears in an integer WAV is not.
        EXPECT_TRUE (! c.fact || hasChunk (out, "fact")); // every WAV that is not integer PCM needs one

        // Older readers take every plain integer WAV the tool writes: Python's
        // own wave module among them, which knows no WAVE_FORMAT_EXTENSIBLE.
        if (c.tag == 1 && python.existsAsFile())
        {
            juce::ChildProcess reader;
            ASSERT_TRUE (reader.start (juce::StringArray { python.getFullPathName(), "-c",
                                                           "import sys, wave; w = wave.open(sys.argv[1]); print(w.getnframes())",
                                                           out.getFullPathName() }));
            // The script prints the frame count, so a reader that could not parse the header gives
            // something other than 20000.
            EXPECT_EQ (reader.readAllProcessOutput().trim(), "20000");
        }
    }
}

//==============================================================================
TEST (RenderConventions, PipesCarryAudioBothWays)
{
    Scratch scratch;
    // A 2-channel WAV and a mono MP3, each 30000 frames at 44100.
    ASSERT_TRUE (writeSound (scratch.file ("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, plucks (2, 30000, 44100.0), 44100));
    ASSERT_TRUE (writeSound (scratch.file ("in.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, plucks (1, 30000, 44100.0), 44100));

    // The same render through files, as the reference.
    for (const auto& [in, out] : { std::pair { "in.wav", "file.flac" }, std::pair { "in.wav", "file.wav" }, std::pair { "in.mp3", "mp3.wav" } })
    {
        // These file renders are the references the piped renders are compared with below.
        ASSERT_EQ (runTool ({ scratch.file (in).getFullPathName(), scratch.file (out).getFullPathName(), "--quiet" }).exitCode, 0);
    }

    struct Case { const char* name; const char* commandLine; const char* output; const char* sameAs; };
    // The tool is run as $TOVO within a shell started in scratch.dir. sameAs names the reference
    // file, or is nullptr when only the frame count can be checked.
    const Case cases[] {
        { "from sox",                         "sox in.wav -t wav - | $TOVO - piped.flac",               "piped.flac", "file.flac" },
        { "to standard output, byte for byte", "$TOVO in.wav - -t flac > piped.flac",                   "piped.flac", "file.flac" },
        { "to sox",                           "$TOVO in.wav - --type=flac | sox -t flac - piped.wav",   "piped.wav",  "file.wav" },
        { "through itself",                   "$TOVO in.wav - -t wav | $TOVO - -t wav - | cat > piped.wav", "piped.wav", nullptr },
        { "an MP3 from a pipe",               "cat in.mp3 | $TOVO - piped.wav",                         "piped.wav",  "mp3.wav" },
        { "a file as standard input",         "$TOVO - piped.wav < in.wav",                             "piped.wav",  "file.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh tmp folder as TMPDIR, so anything the tool leaves there can be
        // counted afterwards.
        const auto tmp = scratch.file ("tmp");
        ASSERT_TRUE (tmp.createDirectory());
        const auto result = runShell (juce::String ("export TMPDIR=tmp; ") + c.commandLine, scratch.dir);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // Messages only on standard error: standard output holds the file and nothing else.
        if (c.sameAs != nullptr && juce::String (c.output).endsWith ("flac"))
        {
            juce::MemoryBlock piped, direct;
            scratch.file (c.output).loadFileAsData (piped);
            scratch.file (c.sameAs).loadFileAsData (direct);
            EXPECT_TRUE (piped == direct);
        }

        const auto piped = readSound (scratch.file (c.output));
        ASSERT_TRUE (piped.has_value());

        if (c.sameAs != nullptr)
            expectSameAudio (piped->samples, readSound (scratch.file (c.sameAs))->samples);
        else
            EXPECT_EQ (piped->info.frames, 30000);

        // The spooled input and the pending output lived in files nobody can see.
        EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        // Removing the output and tmp means the next case checks only its own output and
        // temporaries.
        scratch.file (c.output).deleteFile();
        tmp.deleteRecursively();
    }
}

TEST (RenderConventions, APipeGetsNothingFromAFailedRender)
{
    Scratch scratch;
    ASSERT_TRUE (scratch.file ("noise.wav").replaceWithText ("not audio at all"));

    struct Case { const char* name; const char* commandLine; int exitCode; const char* message; };
    // Command lines refused before any rendering exit with 2, and renders that fail on their input
    // exit with 1.
    const Case cases[] {
        { "unreadable input",        "$TOVO noise.wav - -t wav > out.bin",          1, "not an audio file" },
        { "empty standard input",    "$TOVO - - -t wav < /dev/null > out.bin",        1, "standard input" },
        { "no --type",               "$TOVO noise.wav - > out.bin",                 2, "needs --type" },
        { "an unknown --type",       "$TOVO noise.wav - -t mp4 > out.bin",          2, "unknown --type \"mp4\"" },
        { "audio and a picture",     "$TOVO noise.wav - -t wav --spectrogram - > out.bin", 2,
          "OUTPUT and --spectrogram both name standard output" },
        { "two pictures",            "$TOVO noise.wav n.wav --plot - --spectrogram - > out.bin", 2,
          "--plot and --spectrogram both name standard output" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runShell (c.commandLine, scratch.dir);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // The shell's redirect creates out.bin before the tool starts, so a size of 0 shows the
        // tool wrote nothing to standard output.
        EXPECT_EQ (scratch.file ("out.bin").getSize(), 0);
    }
}

//==============================================================================
TEST (RenderConventions, ABatchRendersEachFileAsIfAlone)
{
    Scratch scratch;
    const auto loops = scratch.file ("loops"), rendered = scratch.file ("rendered"), alone = scratch.file ("alone");
    for (const auto& d : { loops, rendered, alone })
        ASSERT_TRUE (d.createDirectory());

    const juce::StringArray names { "a.wav", "b.flac", "c.wav", "d.aiff" };
    // The four inputs differ in type, in channel count (1 + i % 2 gives 1, 2, 1, 2) and in length
    // (20000 + 3000 * i gives 20000 to 29000 frames).
    for (int i = 0; i < names.size(); ++i)
        ASSERT_TRUE (writeSound (loops.getChildFile (names[i]),
                                 names[i].endsWith ("flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                 : names[i].endsWith ("aiff") ? SF_FORMAT_AIFF | SF_FORMAT_PCM_24 : SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                 plucks (1 + i % 2, 20000 + 3000 * i, 44100.0), 44100));

    juce::StringArray inputs;
    for (const auto& n : names)
        inputs.add (loops.getChildFile (n).getFullPathName());

    // The batch is run with one job and with three, and each run's outputs must match separate
    // single-file renders byte for byte.
    for (const auto* jobs : { "1", "3" })
    {
        SCOPED_TRACE (juce::String ("--jobs ") + jobs);
        auto args = withSettings (inputs);
        // --overwrite is needed because the second pass writes over the first pass's files.
        args.addArray ({ "-o", rendered.getFullPathName(), "--jobs", jobs, "--overwrite" });
        const auto result = runTool (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        for (const auto& n : names)
        {
            SCOPED_TRACE (n);
            const auto single = alone.getChildFile (n);
            // The single-file references are rendered on the first pass and reused on the second.
            if (! single.exists())
            {
                ASSERT_EQ (runTool (withSettings ({ loops.getChildFile (n).getFullPathName(), single.getFullPathName() })).exitCode, 0);
            }

            juce::MemoryBlock a, b;
            ASSERT_TRUE (rendered.getChildFile (n).loadFileAsData (a));
            ASSERT_TRUE (single.loadFileAsData (b));
            EXPECT_TRUE (a == b);
        }
    }

    // --type names the outputs with its extension.
    auto args = withSettings (inputs);
    // A trailing slash on the folder's path is accepted.
    args.addArray ({ "--output-dir", rendered.getFullPathName() + "/", "--type", "flac", "-q", "--overwrite" });
    ASSERT_EQ (runTool (args).exitCode, 0);
    // b.flac is left out because a FLAC file of that name already exists from the earlier passes.
    for (const auto* n : { "a.flac", "c.flac", "d.flac" })
        EXPECT_EQ ((readSound (rendered.getChildFile (n))->info.format & SF_FORMAT_TYPEMASK), SF_FORMAT_FLAC) << n;
}

TEST (RenderConventions, ABatchWithAConflictRendersNothing)
{
    Scratch scratch;
    for (const auto* d : { "a", "b", "out" })
        ASSERT_TRUE (scratch.file (d).createDirectory());
    for (const auto* f : { "a/x.wav", "a/y.wav", "b/x.wav" })
        ASSERT_TRUE (writeSound (scratch.file (f), SF_FORMAT_WAV | SF_FORMAT_PCM_16, plucks (1, 5000, 44100.0), 44100));
    // A file that is already in the output folder, which the first refusal must leave untouched.
    ASSERT_TRUE (scratch.file ("out/y.wav").replaceWithText ("someone's file"));
    ASSERT_TRUE (scratch.file ("plain").replaceWithText ("a file"));

    const auto path = [&] (const char* p) { return scratch.file (p).getFullPathName(); };

    // Each batch fails as a whole before any rendering. Conflicts found on the file system exit
    // with 1, and misuse of the arguments exits with 2.
    const Refusal cases[] {
        { "an output exists",          { path ("a/x.wav"), path ("a/y.wav"), "-o", path ("out") },          1, "exists; give --overwrite" },
        { "two inputs of one name",    { path ("a/x.wav"), path ("b/x.wav"), "-o", path ("out") },          1, "would both be rendered to" },
        { "an output is an input",     { path ("a/x.wav"), path ("a/y.wav"), "-o", path ("a"), "--overwrite" }, 1, "is the same file as the input" },
        { "a missing folder",          { path ("a/x.wav"), path ("a/y.wav"), "-o", path ("missing") },      1, "no such directory" },
        { "a folder that is a file",   { path ("a/x.wav"), path ("a/y.wav"), "-o", path ("plain") },        1, "not a directory" },
        { "several inputs, no folder", { path ("a/x.wav"), path ("a/y.wav"), path ("out/z.wav") },          2, "several inputs need --output-dir" },
        { "standard input in a batch", { "-", path ("a/y.wav"), "-o", path ("out") },                       2, "standard input (-) has no file name" },
        { "--plot with several",       { path ("a/x.wav"), path ("a/y.wav"), "-o", path ("out"), "--plot", path ("p.png") }, 2, "--plot writes one file" },
        { "--spectrogram with several", { path ("a/x.wav"), path ("a/y.wav"), "-o", path ("out"), "--spectrogram", path ("s.png") }, 2,
          "--spectrogram writes one file" },
    };

    for (const auto& c : cases)
        expectRefused (scratch, c);

    // The existing output still holds its text after every refusal.
    EXPECT_EQ (scratch.file ("out/y.wav").loadFileAsString(), "someone's file");
}

TEST (RenderConventions, AFailingFileDoesNotStopTheBatch)
{
    Scratch scratch;
    const auto out = scratch.file ("out");
    ASSERT_TRUE (out.createDirectory());
    ASSERT_TRUE (writeSound (scratch.file ("good1.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, plucks (2, 8000, 44100.0), 44100));
    ASSERT_TRUE (scratch.file ("broken.wav").replaceWithText ("RIFF but not really"));
    ASSERT_TRUE (writeSound (scratch.file ("good2.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, plucks (1, 8000, 44100.0), 44100));

    // Two good inputs, one file that is text and not audio, and one missing file, rendered with
    // two jobs.
    const auto result = runTool ({ scratch.file ("good1.wav").getFullPathName(), scratch.file ("broken.wav").getFullPathName(),
                                   scratch.file ("good2.flac").getFullPathName(), scratch.file ("missing.wav").getFullPathName(),
                                   "-o", out.getFullPathName(), "--jobs", "2" });
    // One failed file makes the exit code 1, even though the other files are still written.
    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_TRUE (result.output.contains ("2 of 4 files failed:")) << result.output;
    // The summary quotes each failed name; broken.wav is followed by a further quoted name.
    EXPECT_TRUE (result.output.contains ("broken.wav\" \"")) << result.output;
    EXPECT_TRUE (result.output.contains ("missing.wav\"")) << result.output;
    // The count is the same with and without hidden files, and both counts are 2, so no temporary
    // file is left beside the two good outputs.
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2); // no temporary file left
    EXPECT_TRUE (readSound (out.getChildFile ("good1.wav")).has_value());
    EXPECT_TRUE (readSound (out.getChildFile ("good2.flac")).has_value());

    // Opus takes 48 kHz but not 44.1: a failure found only when each file's render starts.
    const auto opus = runTool ({ scratch.file ("good2.flac").getFullPathName(), scratch.file ("good1.wav").getFullPathName(),
                                 "-o", out.getFullPathName(), "-t", "opus" });
    EXPECT_EQ (opus.exitCode, 1) << opus.output;
    EXPECT_TRUE (opus.output.contains ("Opus only supports")) << opus.output;
    EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);
}

TEST (RenderConventions, CommandLinesThatCannotWork)
{
    Scratch scratch;
    const auto in = scratch.file ("in.wav");
    ASSERT_TRUE (writeSound (in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, plucks (2, 5000, 44100.0), 44100));
    const auto out = [&] (const char* name) { return scratch.file (name).getFullPathName(); };

    // Argument errors exit with 2, and combinations the output format cannot hold exit with 1;
    // -b32 and --bits=32 are both accepted forms for a value.
    const Refusal cases[] {
        { "an unknown extension",      { in.getFullPathName(), out ("out.xyz") },                 2, "unknown output extension \".xyz\"" },
        { "no extension",              { in.getFullPathName(), out ("out") },                     2, "has no extension; name it with one of .wav" },
        { "bits it cannot be",         { in.getFullPathName(), out ("out.wav"), "--bits", "12" }, 2, "--bits takes 8, 16, 24 or 32" },
        { "bits and float",            { in.getFullPathName(), out ("out.wav"), "-b", "16", "--float" }, 2, "give one of them" },
        { "float into FLAC",           { in.getFullPathName(), out ("out.flac"), "--float" },     1, "FLAC (.flac); it holds 8, 16 and 24-bit integer" },
        { "32 bits into FLAC",         { in.getFullPathName(), out ("out.flac"), "-b32" },        1, "cannot write 32-bit integer samples to FLAC" },
        { "bits into an MP3",          { in.getFullPathName(), out ("out.mp3"), "--bits", "16" }, 1, "lossy format" },
        { "Opus at 44.1 kHz",          { in.getFullPathName(), out ("out.opus") },                1, "Opus only supports" },
        { "no jobs",                   { in.getFullPathName(), out ("out.wav"), "-j", "0" },      2, "--jobs takes a whole number of files from 1" },
        { "a switch with a value",     { in.getFullPathName(), out ("out.wav"), "--float=yes" },  2, "--float takes no value" },
    };

    for (const auto& c : cases)
        expectRefused (scratch, c);
}
