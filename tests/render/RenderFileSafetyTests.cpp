// tovo-render and the user's files: no file the tool did not create is
// written over or damaged, every failure ends with a message and a non-zero
// status, and what libsndfile reads comes back in the same format.

#include "RenderTestSupport.h"

#include <sndfile.h>

#include <csignal>
#include <cstring>
#include <map>
#include <tuple>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rendertest;

namespace
{
    /** Every entry of a folder, hidden ones and links included, with its bytes
        or its link target: what must not change. */
    std::map<std::string, std::string> snapshot (const juce::File& dir)
    {
        // Entries are keyed by name, so two snapshots compare equal only when the same names exist
        // with the same recorded content. A new temporary file, a removed link or a changed byte
        // all make them differ.
        std::map<std::string, std::string> entries;

        // Neither recursive nor following links, so the "sub -> ." link in the tests is recorded
        // once instead of being walked into.
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            const auto name = f.getFileName().toStdString();
            // Links are tested before isDirectory, so a link to a folder is recorded by its
            // target, not as "<dir>". A link that is retargeted then counts as a change.
            if (f.isSymbolicLink())
                entries[name] = "-> " + f.getLinkedTarget().getFullPathName().toStdString();
            else if (f.isDirectory())
                entries[name] = "<dir>";
            else
                entries[name] = f.loadFileAsString().toStdString() + "#" + std::to_string (f.getSize());
        }

        return entries;
    }

    void putLittleEndian32 (void* destination, juce::uint32 value)
    {
        value = juce::ByteOrder::swapIfBigEndian (value);
        // memcpy writes into any position of a byte buffer without needing alignment.
        // swapIfBigEndian makes the stored bytes little-endian on any host, as WAV sizes and
        // preset offsets are.
        std::memcpy (destination, &value, sizeof (value));
    }

    /** A WAV file's bytes with the 32-bit size of a chunk replaced. */
    juce::MemoryBlock withChunkSize (juce::MemoryBlock bytes, const char* chunk, juce::uint32 size)
    {
        auto* data = static_cast<char*> (bytes.getData());
        // Starts at byte 12, just past the RIFF header's id, size and form type. Each chunk is an
        // 8-byte id-and-size header followed by its data. The loop stops once fewer than 8 bytes
        // remain, and if no chunk id matches, the bytes come back unchanged.
        for (size_t pos = 12; pos + 8 <= bytes.getSize();)
        {
            // The size is read before the id is compared because it is needed to step past a
            // non-matching chunk.
            const auto current = juce::ByteOrder::littleEndianInt (data + pos + 4);
            if (std::memcmp (data + pos, chunk, 4) == 0)
            {
                putLittleEndian32 (data + pos + 4, size);
                break;
            }
            // Chunk data is padded to an even length. For example, a 16-byte fmt chunk at 12 moves
            // pos to 12 + 8 + 16 = 36, and a 7-byte chunk would take 8 + 7 + 1.
            pos += 8 + current + (current & 1);
        }
        return bytes;
    }

    /** The tool started directly, so that a signal can reach it. */
    pid_t spawnTool (const juce::StringArray& arguments)
    {
        // Builds the same command line runTool does, plus --quiet. argv[0] is the tool's full path
        // because posix_spawn, unlike posix_spawnp, does not search PATH.
        juce::StringArray command { TOVO_RENDER_TOOL };
        command.addArray (arguments);
        command.addArray ({ "--plugin", bundle, "--quiet" });

        // The std::string copies must outlive the posix_spawn call, since argv holds pointers into
        // their buffers. argv ends with the null pointer exec requires.
        std::vector<std::string> strings;
        for (const auto& a : command)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& a : strings)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Both output streams go to /dev/null. Nothing reads them here; the signal test judges
        // only the exit status and the files.
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // The child inherits this process's environment through environ.
        const auto started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // pid is only meaningful when posix_spawn returned 0. Otherwise -1 is returned, which the
        // caller's ASSERT_GT rejects.
        return started == 0 ? pid : -1;
    }

    // Looks only at files directly inside dir whose names end in ".tovo-tmp". The signal test
    // polls this to know a render has started writing before it sends the signal.
    bool hasTemporaryFile (const juce::File& dir)
    {
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*"))
            if (f.getFileName().endsWith (".tovo-tmp"))
                return true;
        return false;
    }
}

//==============================================================================
TEST (RenderToolFiles, NoOutputMayBeTheInputOrAnotherOutputUnderAnyName)
{
    Scratch scratch;
    const auto in = scratch.file ("in.wav"), out = scratch.file ("out.wav"), state = scratch.file ("s.state");
    ASSERT_TRUE (writeAudio (in, plucks (1, 8820, 44100.0), 44100.0, 16));
    ASSERT_TRUE (writeAudio (out, plucks (1, 4410, 44100.0), 44100.0, 16));
    // This successful run creates first.wav and s.state, so later cases can name existing outputs
    // and an existing --state file.
    ASSERT_EQ (runTool ({ in.getFullPathName(), scratch.file ("first.wav").getFullPathName(),
                          "--save-state", state.getFullPathName() }).exitCode, 0);
    // "sub" points at the scratch folder itself, so "sub/in.wav" names in.wav through a different
    // path.
    ASSERT_TRUE (scratch.dir.createSymbolicLink (scratch.file ("sub"), false));     // sub -> .
    ASSERT_TRUE (out.createSymbolicLink (scratch.file ("link.wav"), false));        // an input that is the output
    // A hard link shares in.wav's file with no link in the path at all, so only a comparison of
    // file identity can tell them apart.
    ASSERT_EQ (::link (in.getFullPathName().toRawUTF8(), scratch.file ("hard.wav").getFullPathName().toRawUTF8()), 0);

    const auto path = [&] (const char* name) { return scratch.file (name).getFullPathName(); };
    struct Case { const char* name; juce::StringArray args; };
    // Each case names one file twice under different paths, or puts a batch's outputs into the
    // folder holding its inputs through "sub", so every output would land on its own input.
    const Case cases[] {
        { "output through a linked folder",   { path ("in.wav"), path ("sub/in.wav") } },
        { "input linked to the output",       { path ("link.wav"), path ("out.wav") } },
        { "output a hard link of the input",  { path ("in.wav"), path ("hard.wav") } },
        { "--plot names the input",           { path ("in.wav"), path ("new.wav"), "--plot", path ("in.wav") } },
        { "--save-state names the input",     { path ("in.wav"), path ("new.wav"), "--save-state", path ("sub/in.wav") } },
        { "--plot names the output",          { path ("in.wav"), path ("new.wav"), "--plot", path ("new.wav") } },
        { "--spectrogram names the input",    { path ("in.wav"), path ("new.wav"), "--spectrogram", path ("sub/in.wav") } },
        { "--spectrogram names the --plot",   { path ("in.wav"), path ("new.wav"), "--plot", path ("p.png"),
                                                "--spectrogram", path ("sub/p.png") } },
        { "--save-state names the output",    { path ("in.wav"), path ("new.wav"), "--save-state", path ("sub/new.wav") } },
        { "--save-state names the --state",   { path ("in.wav"), path ("new.wav"), "--state", path ("s.state"),
                                                "--save-state", path ("s.state") } },
        { "a batch into its inputs' folder",  { path ("in.wav"), path ("hard.wav"), "-o", path ("sub") } },
        { "a batch over a linked input",      { path ("link.wav"), path ("first.wav"), "-o", path ("sub"), "-t", "wav" } },
    };

    // Taken after all setup, so each case must leave the folder exactly as it is, with no partial
    // output and no temporary file.
    const auto before = snapshot (scratch.dir);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto args = c.args;
        args.add ("--overwrite"); // the guard is identity, not only "the file exists"
        const auto result = runTool (args);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("is the same file as")) << result.output;
        EXPECT_EQ (snapshot (scratch.dir), before);
    }
}

TEST (RenderToolFiles, AFullDiskIsReportedAndLeavesNothingBehind)
{
    Scratch scratch;
    const auto disk = scratch.file ("disk");
    ASSERT_TRUE (disk.createDirectory());

    // Mounting needs root. Without it the test is skipped rather than failed.
    if (::mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror (errno) << "; needs root)";

    // Declared after Scratch, so it is destroyed first: the tmpfs is unmounted before Scratch
    // deletes the folder, even when an ASSERT returns early.
    struct Unmount { juce::File d; ~Unmount() { ::umount (d.getFullPathName().toRawUTF8()); } } unmount { disk };

    const auto in = scratch.file ("in.wav"), shorter = scratch.file ("short.wav"), keep = disk.getChildFile ("keep.txt");
    // Stereo 16-bit at 44100 frames is 2 × 2 × 44100 = 176400 bytes, more than the 128k
    // (131072-byte) tmpfs holds.
    ASSERT_TRUE (writeAudio (in, plucks (2, 44100, 44100.0), 44100.0, 16));           // about 176 kB out
    // Mono 16-bit at 45000 frames is 90000 bytes, which fits.
    ASSERT_TRUE (writeAudio (shorter, plucks (1, 45000, 44100.0), 44100.0, 16));     // about 90 kB out
    // A file already on the small disk that every failing run must leave untouched.
    ASSERT_TRUE (keep.replaceWithText ("already here"));
    const auto before = snapshot (disk);
    const auto onDisk = [&] (const char* name) { return disk.getChildFile (name).getFullPathName(); };

    // A batch finishes what fits and leaves nothing of what did not.
    struct Case { const char* name; juce::StringArray args; const char* fits; };
    // The plot and spectrogram cases write the 90 kB audio that fits, yet the snapshot must still
    // match. A run that fails after its audio must therefore remove the audio too.
    const Case cases[] {
        { "the audio",                 { in.getFullPathName(), onDisk ("out.wav") }, nullptr },
        { "the plot after the audio",  { shorter.getFullPathName(), onDisk ("small.wav"), "--plot", onDisk ("plot.png") }, nullptr },
        { "the spectrogram after the audio", { shorter.getFullPathName(), onDisk ("small.wav"), "--spectrogram", onDisk ("s.png") }, nullptr },
        { "a batch",                   { in.getFullPathName(), shorter.getFullPathName(), "-o", disk.getFullPathName(), "-j", "1" }, "short.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runTool (c.args);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("No space left on device")) << result.output;

        if (c.fits != nullptr)
        {
            const auto fitted = readSound (disk.getChildFile (c.fits));
            ASSERT_TRUE (fitted.has_value());
            // Only the mono input, 45000 frames, may survive the batch.
            EXPECT_EQ (fitted->info.frames, 45000);
            // Deleting it restores the before-state for the snapshot check below and frees the
            // space for the next case.
            EXPECT_TRUE (disk.getChildFile (c.fits).deleteFile());
        }

        EXPECT_EQ (snapshot (disk), before);
    }

    // Standard input and standard output are kept in unnamed files in $TMPDIR.
    const auto tmp = "TMPDIR=" + disk.getFullPathName().quoted ('\'') + " ";
    const std::pair<const char*, juce::String> pipes[] {
        { "standard input kept on it",  "cat in.wav | " + tmp + "$TOVO - piped.wav" },
        { "standard output kept on it", tmp + "$TOVO in.wav - -t wav > /dev/null" },
    };

    for (const auto& [name, commandLine] : pipes)
    {
        SCOPED_TRACE (name);
        const auto result = runShell (commandLine, scratch.dir);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("No space left on device")) << result.output;
        EXPECT_EQ (snapshot (disk), before);
        // The stdin case's output lies outside the full disk, so this checks that the failure
        // leaves no output there either.
        EXPECT_FALSE (scratch.file ("piped.wav").exists());
    }
}

TEST (RenderToolFiles, HeadersThatDisagreeWithTheData)
{
    Scratch scratch;
    const auto good = scratch.file ("good.wav");
    ASSERT_TRUE (writeAudio (good, plucks (1, 20000, 44100.0), 44100.0, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (good.loadFileAsData (bytes));
    // The 16-bit mono data is 20000 × 2 = 40000 bytes at the end of the file, so dataStart is
    // where the first sample begins.
    const auto dataStart = bytes.getSize() - 40000;

    struct Case { const char* name; juce::MemoryBlock file; int exitCode; const char* message; int frames; };
    // The first two cases render what is really there, with a warning and status 0. dataStart +
    // 15000 bytes is 15000 / 2 = 7500 frames. With no sample bytes at all, the tool must fail.
    const Case cases[] {
        { "streamed sizes",  withChunkSize (withChunkSize (bytes, "data", 0xffffffff), "RIFF", 0xffffffff), 0,
          "says 2147483647 frames, the file holds 20000", 20000 },
        { "data cut short",  juce::MemoryBlock (bytes.getData(), dataStart + 15000), 0,
          "says 20000 frames, the file holds 7500", 7500 },
        { "no data at all",  juce::MemoryBlock (bytes.getData(), dataStart), 1,
          "its header says 20000 frames, but it holds none", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = scratch.file ("in.wav"), out = scratch.file ("out.wav");
        ASSERT_TRUE (in.replaceWithData (c.file.getData(), c.file.getSize()));
        // Removes the previous case's output so that the exists() check reflects only this run.
        out.deleteFile();

        const auto result = runTool ({ in.getFullPathName(), out.getFullPathName() });
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;

        if (c.exitCode == 0)
        {
            const auto rendered = readSound (out);
            ASSERT_TRUE (rendered.has_value());
            EXPECT_EQ (rendered->info.frames, c.frames);
        }
        else
        {
            EXPECT_FALSE (out.exists());
        }
    }
}

TEST (RenderToolFiles, StatesThatAreNotTovosAreRefused)
{
    Scratch scratch;
    const auto in = scratch.file ("in.wav"), blob = scratch.file ("good.state"), preset = scratch.file ("good.vstpreset");
    ASSERT_TRUE (writeAudio (in, plucks (1, 4410, 44100.0), 44100.0, 16));
    // Two states saved from real runs, the second under a .vstpreset name; their bytes are damaged
    // below.
    ASSERT_EQ (runTool ({ in.getFullPathName(), scratch.file ("a.wav").getFullPathName(), "--save-state", blob.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (runTool ({ in.getFullPathName(), scratch.file ("b.wav").getFullPathName(), "--save-state", preset.getFullPathName() }).exitCode, 0);

    juce::MemoryBlock blobBytes, presetBytes;
    ASSERT_TRUE (blob.loadFileAsData (blobBytes) && preset.loadFileAsData (presetBytes));

    // The preset's component chunk, from its chunk list.
    const auto* p = static_cast<const char*> (presetBytes.getData());
    // The chunk list's file offset is read as a little-endian 64-bit value at byte 40 of the
    // preset.
    const auto listOffset = (size_t) juce::ByteOrder::littleEndianInt64 (p + 40);
    ASSERT_EQ (std::memcmp (p + listOffset, "List", 4), 0);
    // The list starts with "List" and a 4-byte entry count. Its first entry's id is at +8, and its
    // 64-bit data offset at +12.
    ASSERT_EQ (std::memcmp (p + listOffset + 8, "Comp", 4), 0);
    const auto compOffset = (size_t) juce::ByteOrder::littleEndianInt64 (p + listOffset + 12);

    // Takes the block by value, so presetBytes stays intact for the other cases.
    const auto changed = [] (juce::MemoryBlock bytes, size_t offset, juce::uint32 value)
    {
        putLittleEndian32 (static_cast<char*> (bytes.getData()) + offset, value);
        return bytes;
    };

    // A fixed seed gives the same 600 noise bytes on every run.
    juce::Random random (7);
    juce::MemoryBlock noise (600);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    struct Case { const char* name; juce::MemoryBlock bytes; const char* problem; };
    const Case cases[] {
        { "random bytes",             noise,                                                    "no state header" },
        { "a text file",              juce::MemoryBlock ("some notes\n", 11),                   "no state header" },
        { "a WAV file",               [&] { juce::MemoryBlock b; in.loadFileAsData (b); return b; }(), "no state header" },
        { "a blob cut short",         juce::MemoryBlock (blobBytes.getData(), blobBytes.getSize() - 40), "cut short" },
        { "a blob with bytes after",  [&] { auto b = blobBytes; b.append ("xyz", 3); return b; }(), "unexpected bytes after the state" },
        { "text that is not UTF-8",   [] { const char xml[] = "<params x=\"\xe7\"/>"; juce::MemoryOutputStream o; o.write ("VC2!", 4);
                                           o.writeInt ((int) sizeof (xml) - 1); o.write (xml, sizeof (xml) - 1); o.writeByte (0);
                                           return o.getMemoryBlock(); }(), "not UTF-8" },
        { "a blob of other XML",      [] { const char xml[] = "<other/>"; juce::MemoryOutputStream o; o.write ("VC2!", 4);
                                           // "<other/>" is exactly 8 bytes, so the length field
                                           // matches and only the content is wrong.
                                           o.writeInt (8); o.write (xml, 8); o.writeByte (0); return o.getMemoryBlock(); }(),
                                      "names none of tovo's parameters" },
        { "a preset cut short",       juce::MemoryBlock (presetBytes.getData(), 30),            "the preset is cut short" },
        { "a preset's list moved",    changed (presetBytes, 40, 0x7fff0000),                    "chunk list is missing or damaged" },
        { "a preset's inner length",  changed (presetBytes, compOffset + 4, 0x100000),          "the preset's plug-in state: the state is cut short" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bad = scratch.file ("bad.state"), out = scratch.file ("out.wav");
        ASSERT_TRUE (bad.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // Taken after bad.state is written, so the refused run must not create out.wav or any
        // other entry.
        const auto before = snapshot (scratch.dir);

        const auto result = runTool ({ in.getFullPathName(), out.getFullPathName(), "--state", bad.getFullPathName() });
        EXPECT_EQ (result.exitCode, 1) << result.output;
        EXPECT_TRUE (result.output.contains ("cannot use the state")) << result.output;
        EXPECT_TRUE (result.output.contains (c.problem)) << result.output;
        EXPECT_EQ (snapshot (scratch.dir), before);
    }
}

TEST (RenderToolFiles, SignalsRemoveTheTemporaryFiles)
{
    Scratch scratch;
    const auto in = scratch.file ("long.wav"), second = scratch.file ("second.wav"), out = scratch.file ("out");
    // Sixty seconds of stereo audio, long enough that the render is still running when the signal
    // arrives.
    ASSERT_TRUE (writeAudio (in, plucks (2, 44100 * 60, 44100.0), 44100.0, 16));
    ASSERT_TRUE (in.copyFileTo (second));
    ASSERT_TRUE (out.createDirectory());
    const auto before = snapshot (scratch.dir);

    // One sample per block keeps a render busy for seconds; a batch passes the
    // signal on to the renders it started.
    const juce::StringArray single { in.getFullPathName(), scratch.file ("out.wav").getFullPathName(), "--block", "1",
                                     "--plot", scratch.file ("plot.png").getFullPathName(),
                                     "--spectrogram", scratch.file ("spectrogram.png").getFullPathName() };
    const juce::StringArray batch { in.getFullPathName(), second.getFullPathName(), "-o", out.getFullPathName(), "--block", "1" };

    // folder is where the temporary file appears: the scratch folder for one file, the "out"
    // folder for the batch.
    for (const auto& [name, args, folder] : { std::tuple { "one file", single, scratch.dir }, std::tuple { "a batch", batch, out } })
    {
        for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        {
            SCOPED_TRACE (juce::String (name) + ", " + juce::String (strsignal (signal)));
            const auto pid = spawnTool (args);
            ASSERT_GT (pid, 0);

            // Polls for at most 400 × 25 ms = 10 s, so the signal is only sent once a temporary
            // file exists.
            for (int i = 0; i < 400 && ! hasTemporaryFile (folder); ++i)
                juce::Thread::sleep (25);

            ASSERT_TRUE (hasTemporaryFile (folder));
            ::kill (pid, signal);
            int status = 0;
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);
            // The tool must catch the signal and exit normally with 128 plus the signal number,
            // for example SIGINT (2) gives 130, rather than be killed by it.
            ASSERT_TRUE (WIFEXITED (status));
            EXPECT_EQ (WEXITSTATUS (status), 128 + signal);
            // The earlier snapshot already holds "out" as an empty folder, so neither folder may
            // keep any output or temporary file.
            EXPECT_EQ (snapshot (scratch.dir), before);
            EXPECT_TRUE (snapshot (out).empty());
        }
    }
}

TEST (RenderToolFiles, FormatsComeBackAsTheyWentIn)
{
    struct Case { const char* name; const char* extension; int format; int channels; double tolerance; };
    // The tolerances are in full-scale units: 0.6 / 8388608 is 0.6 of a 24-bit step, 0.6 / 32768
    // of a 16-bit step, and 0 requires float formats to match exactly.
    const Case cases[] {
        { "32-bit integer WAV", "wav",  SF_FORMAT_WAV  | SF_FORMAT_PCM_32, 2, 1.0e-7 },
        { "64-bit float WAV",   "wav",  SF_FORMAT_WAV  | SF_FORMAT_DOUBLE, 1, 0.0 },
        { "RF64",               "wav",  SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, 0.6 / 8388608.0 },
        { "AIFF-C float",       "aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT,  2, 0.0 },
        { "W64",                "w64",  SF_FORMAT_W64  | SF_FORMAT_PCM_16, 1, 0.6 / 32768.0 },
        { "Ogg Vorbis",         "ogg",  SF_FORMAT_OGG  | SF_FORMAT_VORBIS, 2, -1.0 }, // lossy: format and length only
    };

    const Settings settings { { "trigger", 0.1f }, { "sub", 0.4f }, { "res", 5.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scratch scratch;
        const auto in = scratch.file (juce::String ("in.") + c.extension), out = scratch.file (juce::String ("out.") + c.extension);
        // Written with libsndfile and read back, so the expected result below starts from the
        // stored, already-quantized samples, not from plucks.
        ASSERT_TRUE (writeSound (in, c.format, plucks (c.channels, 30000, 48000.0), 48000));
        const auto input = readSound (in);
        ASSERT_TRUE (input.has_value());

        auto args = juce::StringArray { in.getFullPathName(), out.getFullPathName() };
        args.addArray (settingArguments (settings));
        const auto result = runTool (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto output = readSound (out);
        ASSERT_TRUE (output.has_value());
        // Folds WAVEX into WAV, so a WAV written with the extensible header still counts as the
        // same major format.
        const auto major = [] (int f) { f &= SF_FORMAT_TYPEMASK; return f == SF_FORMAT_WAVEX ? SF_FORMAT_WAV : f; };
        EXPECT_EQ (major (output->info.format), major (c.format));
        EXPECT_EQ (output->info.format & SF_FORMAT_SUBMASK, c.format & SF_FORMAT_SUBMASK);
        EXPECT_EQ (output->info.frames, input->info.frames);
        EXPECT_EQ (output->info.channels, c.channels);

        if (c.tolerance < 0.0)
            continue;

        // The reference is the processor run in-process in blocks of 512 with the same settings
        // the tool received through --set.
        const auto expected = processDirectly (input->samples, 48000.0, 512, settings);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_NEAR (output->samples.getSample (ch, i), expected.getSample (ch, i), c.tolerance) << "channel " << ch << ", frame " << i;
    }
}

TEST (RenderToolFiles, MetadataTravelsWithTheAudio)
{
    Scratch scratch;
    const auto in = scratch.file ("in.wav"), out = scratch.file ("out.wav");

    // The decorate callback runs after the file is opened and before any sample is written, adding
    // strings, a broadcast chunk and two cues.
    ASSERT_TRUE (writeSound (in, SF_FORMAT_WAV | SF_FORMAT_PCM_24, plucks (2, 20000, 44100.0), 44100, [] (SNDFILE* sf)
    {
        sf_set_string (sf, SF_STR_TITLE, "Bass take 3");
        sf_set_string (sf, SF_STR_ARTIST, "The Plucks");
        SF_BROADCAST_INFO bext {};
        std::strcpy (bext.description, "session A, room 2");
        std::strcpy (bext.originator, "field recorder");
        sf_command (sf, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext));
        SF_CUES cues {};
        cues.cue_count = 2;
        // Two cues at frames 1000 and 9000, both inside the 20000 frames. Their ids are 1 and 2.
        for (const auto [index, position] : { std::pair { 0, 1000u }, std::pair { 1, 9000u } })
        {
            auto& cue = cues.cue_points[index];
            cue.indx = index + 1;
            cue.position = cue.sample_offset = position;
            std::memcpy (&cue.fcc_chunk, "data", 4);
        }
        sf_command (sf, SFC_SET_CUE, &cues, sizeof (cues));
    }));

    ASSERT_EQ (runTool ({ in.getFullPathName(), out.getFullPathName() }).exitCode, 0);

    SNDFILE* sf = nullptr;
    // The file is kept open so its metadata can be queried; it is closed at the end of the test.
    ASSERT_TRUE (readSound (out, &sf).has_value());
    EXPECT_STREQ (sf_get_string (sf, SF_STR_TITLE), "Bass take 3");
    EXPECT_STREQ (sf_get_string (sf, SF_STR_ARTIST), "The Plucks");
    SF_BROADCAST_INFO bext {};
    EXPECT_EQ (sf_command (sf, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
    EXPECT_STREQ (bext.description, "session A, room 2");
    SF_CUES cues {};
    EXPECT_EQ (sf_command (sf, SFC_GET_CUE, &cues, sizeof (cues)), SF_TRUE);
    ASSERT_EQ (cues.cue_count, 2u);
    EXPECT_EQ (cues.cue_points[1].sample_offset, 9000u);
    sf_close (sf);
}
