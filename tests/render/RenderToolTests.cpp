// End-to-end runs of tovo-render: files in, files out, compared with the
// processor run directly on the same samples.

#include "RenderTestSupport.h"

using namespace rendertest;

//==============================================================================
TEST (RenderTool, OutputMatchesTheProcessorInEveryFormat)
{
    // Each case sets the container by its extension, the channel count and bit depth of the input
    // file, the sample rate, the value passed to --block, and whether --float is given.
    struct FormatCase { const char* extension; int channels; int bits; double sampleRate; int blockSize; bool writeFloat; };

    const FormatCase cases[] {
        { "wav",  1, 16, 44100.0, 512, false },
        { "wav",  2, 24, 48000.0, 100, false },  // blocks that do not divide the file
        { "wav",  2, 16, 96000.0, 2048, true },  // 32-bit float out
        { "wav",  1, 32, 44100.0, 64, false },   // float in, float out
        { "flac", 2, 24, 44100.0, 512, false },
        { "aiff", 1, 16, 48000.0, 256, false },
    };

    // The same Settings list feeds both the command line, through settingArguments, and
    // processDirectly, so the tool and the direct run see identical parameter values.
    const Settings settings { { "trigger", 0.1f }, { "start", 300.0f }, { "res", 5.0f }, { "sub", 0.4f }, { "out", -6.0f } };

    for (const auto& c : cases)
    {
        // Labels every failure in this iteration with its case, since one loop covers all formats.
        SCOPED_TRACE (juce::String (c.extension) + ", " + juce::String (c.channels) + " ch, " + juce::String (c.bits) + " bit, "
                      + juce::String (c.sampleRate) + " Hz, block " + juce::String (c.blockSize) + (c.writeFloat ? ", --float" : ""));
        Scratch scratch;
        const auto inputFile = scratch.file (juce::String ("in.") + c.extension);
        const auto outputFile = scratch.file (juce::String ("out.") + c.extension);

        // 1.3 s plus 17 samples keeps the length off a multiple of the tested block sizes. At
        // 44100 Hz it is 57347 samples: 112 blocks of 512 and 3 left over. At 48000 Hz it is
        // 62417: 624 blocks of 100 and 17 left over.
        const auto length = (int) (1.3 * c.sampleRate) + 17;
        ASSERT_TRUE (writeAudio (inputFile, plucks (c.channels, length, c.sampleRate), c.sampleRate, c.bits));
        // The input is read back from the file rather than taken from the generated buffer. This
        // way the expectation starts from the samples already rounded to c.bits, which are the
        // ones the tool reads.
        const auto input = readAudio (inputFile);
        ASSERT_TRUE (input.has_value());

        auto args = juce::StringArray { inputFile.getFullPathName(), outputFile.getFullPathName(),
                                        "--block", juce::String (c.blockSize) };
        args.addArray (settingArguments (settings));
        if (c.writeFloat)
            args.add ("--float");

        const auto result = runTool (args);
        // The tool's messages are added to the failure text, so a failed run shows why it failed.
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto output = readAudio (outputFile);
        ASSERT_TRUE (output.has_value());
        // The output keeps the input's container. Only --float changes the bit depth, to 32;
        // otherwise it matches the input's.
        EXPECT_EQ (output->format, input->format);
        EXPECT_DOUBLE_EQ (output->sampleRate, c.sampleRate);
        EXPECT_EQ (output->bits, c.writeFloat ? 32 : c.bits);
        EXPECT_EQ (output->samples.getNumChannels(), c.channels);
        EXPECT_EQ (output->samples.getNumSamples(), length);

        // The processor's output, stored the way the tool stores it.
        const auto expected = processDirectly (input->samples, c.sampleRate, c.blockSize, settings);
        // asStored rounds the processor's samples to the depth the tool writes, so both sides are
        // compared at the precision the file can hold.
        expectSameAudio (output->samples, asStored (expected, c.writeFloat ? 32 : c.bits));

        // Not a copy of the input: the plug-in did its work.
        EXPECT_GT (std::abs (output->samples.getRMSLevel (0, 0, length) - input->samples.getRMSLevel (0, 0, length)), 1.0e-3f);
    }
}

// Uses a 32-bit float input and --float output, and compares with no asStored step: the file must
// hold the processor's samples exactly. The tool gets no --block, while the direct run uses blocks
// of 512.
TEST (RenderTool, FloatOutputIsTheProcessorsExactSamples)
{
    Scratch scratch;
    const auto inputFile = scratch.file ("in.wav"), outputFile = scratch.file ("out.wav");
    const auto input = plucks (2, 30000, 48000.0);
    ASSERT_TRUE (writeAudio (inputFile, input, 48000.0, 32));

    // --set takes one id=value argument for each parameter.
    const auto result = runTool ({ inputFile.getFullPathName(), outputFile.getFullPathName(), "--float", "--set", "oct=0.5" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    expectSameAudio (readAudio (outputFile)->samples, processDirectly (readAudio (inputFile)->samples, 48000.0, 512, { { "oct", 0.5f } }));
}

TEST (RenderTool, SavedStateReproducesTheSound)
{
    Scratch scratch;
    const auto inputFile = scratch.file ("in.wav"), first = scratch.file ("first.wav"), second = scratch.file ("second.wav");
    const auto stateFile = scratch.file ("sound.state");
    ASSERT_TRUE (writeAudio (inputFile, plucks (1, 40000, 44100.0), 44100.0, 24));

    // The order of entries matters: changed[1] below refers to sqr by its position.
    const Settings settings { { "attack", 40.0f }, { "sqr", 0.3f }, { "stop", 1200.0f }, { "rate", 900.0f } };
    // The first render both saves the state and draws first.png, which is the reference for the
    // later runs.
    auto args = juce::StringArray { inputFile.getFullPathName(), first.getFullPathName(), "--save-state", stateFile.getFullPathName(),
                                    "--spectrogram", scratch.file ("first.png").getFullPathName() };
    args.addArray (settingArguments (settings));
    auto result = runTool (args);
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The processor's own blob: its binary XML and nothing after it.
    juce::MemoryBlock blob;
    ASSERT_TRUE (stateFile.loadFileAsData (blob));
    // The blob must hold at least an 8-byte header and one more byte. The next check requires the
    // length field plus 9 to equal the size exactly: a length of 100 means a 109-byte file, with
    // nothing after it.
    ASSERT_GE (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (blob.getData()), 0x21324356u);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4) + 9, blob.getSize());

    // The tolerance scales with each value; for stop=1200 it is 0.012.
    TovoAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    for (const auto& [id, value] : settings)
        EXPECT_NEAR (parameterValue (restored, id), value, value * 1.0e-5f) << id;

    // Loading it again renders the same file, sample for sample, and draws
    // the same spectrogram: the sweep drawn is the one of the state in force,
    // not the defaults'. Only the titles, which name the outputs, differ.
    result = runTool ({ inputFile.getFullPathName(), second.getFullPathName(), "--state", stateFile.getFullPathName(),
                        "--spectrogram", scratch.file ("second.png").getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    expectSameAudio (readAudio (second)->samples, readAudio (first)->samples);

    // A render with no state gives defaults.png, so the test can show that the drawing depends on
    // the state in force.
    ASSERT_EQ (runTool ({ inputFile.getFullPathName(), scratch.file ("defaults.wav").getFullPathName(),
                          "--spectrogram", scratch.file ("defaults.png").getFullPathName() }).exitCode, 0);

    // Counts differing pixels from row 32 downward, so the title band is skipped. It reads the
    // second image at the first one's coordinates and so assumes both images are the same size.
    const auto differingBelowTitles = [&] (const char* a, const char* b)
    {
        const auto one = juce::ImageFileFormat::loadFrom (scratch.file (a)), other = juce::ImageFileFormat::loadFrom (scratch.file (b));
        int differing = 0;
        for (int y = 32; y < one.getHeight(); ++y)
            for (int x = 0; x < one.getWidth(); ++x)
                differing += one.getPixelAt (x, y) != other.getPixelAt (x, y) ? 1 : 0;
        return differing;
    };

    EXPECT_EQ (differingBelowTitles ("first.png", "second.png"), 0);
    // More than 1000 differing pixels shows that the saved state, not the defaults, decided what
    // the first render drew.
    EXPECT_GT (differingBelowTitles ("first.png", "defaults.png"), 1000);

    // --set on top of a state wins over it.
    result = runTool ({ inputFile.getFullPathName(), second.getFullPathName(), "--state", stateFile.getFullPathName(),
                        "--set", "sqr=0", "--overwrite" });
    // The previous run needed --overwrite because second.wav already existed; the error test shows
    // the tool refuses an existing output without it.
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Copies the settings and zeroes the second entry, sqr, to match --set sqr=0 given on top of
    // the state.
    auto changed = settings;
    changed[1].second = 0.0f;
    // Rounded to 24 bits because the input was written at 24 bits and no --float was given.
    expectSameAudio (readAudio (second)->samples,
                     asStored (processDirectly (readAudio (inputFile)->samples, 44100.0, 512, changed), 24));
}

// Uses the same --save-state flag as the blob test, but with a .vstpreset name; the saved file is
// checked to begin with VST3.
TEST (RenderTool, VstPresetsGoBothWays)
{
    Scratch scratch;
    const auto inputFile = scratch.file ("in.wav"), first = scratch.file ("first.wav"), second = scratch.file ("second.wav");
    const auto preset = scratch.file ("sound.vstpreset"), foreign = scratch.file ("foreign.vstpreset");
    ASSERT_TRUE (writeAudio (inputFile, plucks (2, 30000, 48000.0), 48000.0, 16));

    auto result = runTool ({ inputFile.getFullPathName(), first.getFullPathName(), "--set", "start=500", "--set", "oct=0.7",
                             "--save-state", preset.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // A VST3 preset file naming tovo's class: the framework's ID from the codes Plcv and Tovo.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (preset.loadFileAsData (bytes));
    // More than 48 bytes ensures the 32 characters read from offset 8 lie inside the data.
    ASSERT_GT (bytes.getSize(), 48u);
    EXPECT_EQ (juce::String::createStringFromData (bytes.getData(), 4), "VST3");
    EXPECT_TRUE (juce::String::createStringFromData (static_cast<const char*> (bytes.getData()) + 8, 32).endsWith ("506C6376546F766F"));

    result = runTool ({ inputFile.getFullPathName(), second.getFullPathName(), "--state", preset.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    expectSameAudio (readAudio (second)->samples, readAudio (first)->samples);

    // A preset of another plug-in is refused, and nothing is written.
    static_cast<char*> (bytes.getData())[8] = static_cast<char*> (bytes.getData())[8] == '0' ? '1' : '0';
    ASSERT_TRUE (foreign.replaceWithData (bytes.getData(), bytes.getSize()));
    // The earlier output is deleted so the exists() check can show that the refused run wrote
    // nothing.
    ASSERT_TRUE (second.deleteFile());
    result = runTool ({ inputFile.getFullPathName(), second.getFullPathName(), "--state", foreign.getFullPathName() });
    // A refused preset exits with 1, like the other file errors; 2 is reserved for command-line
    // mistakes.
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_TRUE (result.output.contains ("a preset of another plug-in")) << result.output;
    EXPECT_FALSE (second.exists());
}

TEST (RenderTool, DrawsItsPicturesAndCountsTheEnginesTriggers)
{
    Scratch scratch;
    const auto inputFile = scratch.file ("in.wav"), outputFile = scratch.file ("out.wav");
    const auto plotFile = scratch.file ("levels.png"), spectrogramFile = scratch.file ("spectrum.png");
    const auto input = plucks (2, 88200, 44100.0);
    ASSERT_TRUE (writeAudio (inputFile, input, 44100.0, 16));

    const auto result = runTool ({ inputFile.getFullPathName(), outputFile.getFullPathName(), "--plot", plotFile.getFullPathName(),
                                   "--spectrogram", spectrogramFile.getFullPathName(), "--set", "trigger=0.2" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto plot = juce::ImageFileFormat::loadFrom (plotFile);
    ASSERT_TRUE (plot.isValid());
    EXPECT_EQ (plot.getWidth(), 1200);
    EXPECT_EQ (plot.getHeight(), 360);

    const auto spectrogram = juce::ImageFileFormat::loadFrom (spectrogramFile);
    ASSERT_TRUE (spectrogram.isValid());
    EXPECT_EQ (spectrogram.getWidth(), 1200);
    EXPECT_EQ (spectrogram.getHeight(), 680);

    // The engine's own count of triggers on the same samples.
    TovoAudioProcessor proc;
    // The processor is set as --set trigger=0.2 would set it, and settingsOf then gives the engine
    // the settings that processor produces.
    setParameter (proc, "trigger", 0.2f);
    const auto settings = settingsOf (proc);
    tovo::Engine engine;
    // Two channels, run one sample at a time, so the armed flag can be sampled between every pair
    // of samples.
    engine.prepare (44100.0, 2);
    auto samples = readAudio (inputFile)->samples;
    int triggers = 0;

    for (int i = 0; i < samples.getNumSamples(); ++i)
    {
        const auto wasArmed = engine.getState().trigger.armed;
        // one is a one-sample view into samples at offset i, so the engine processes the buffer in
        // place.
        juce::AudioBuffer<float> one (samples.getArrayOfWritePointers(), 2, i, 1);
        engine.process (settings, one.getArrayOfWritePointers(), 2, 1);
        // A trigger is counted when armed goes from true to false across a single sample.
        triggers += wasArmed && ! engine.getState().trigger.armed ? 1 : 0;
    }

    // Requiring more than one trigger makes the count in the tool's message something the test can
    // check.
    ASSERT_GT (triggers, 1);
    EXPECT_TRUE (result.output.contains (juce::String (triggers) + " triggers")) << result.output;
}

TEST (RenderTool, ErrorsSayWhatIsWrongAndLeaveNoOutput)
{
    Scratch scratch;
    const auto mono = scratch.file ("mono.wav"), surround = scratch.file ("three.wav"), text = scratch.file ("notes.wav");
    const auto existing = scratch.file ("existing.wav"), folder = scratch.file ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (writeAudio (mono, plucks (1, 4410, 44100.0), 44100.0, 16));
    ASSERT_TRUE (writeAudio (surround, plucks (3, 4410, 44100.0), 44100.0, 16));
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    ASSERT_TRUE (existing.replaceWithText ("an older render"));

    const auto out = scratch.file ("out.wav").getFullPathName();
    const auto state = scratch.file ("s.state").getFullPathName();
    const auto plot = scratch.file ("p.png").getFullPathName();

    // The expected exit code is 2 for a malformed command line and 1 for every other failure.
    // 1e999 overflows to infinity and so is reported as out of range, not as "not a number".
    struct ErrorCase { const char* name; juce::StringArray args; const char* message; int exitCode; };

    const ErrorCase cases[] {
        { "missing input",       { scratch.file ("nothing.wav").getFullPathName(), out }, "no such file", 1 },
        { "unreadable input",    { text.getFullPathName(), out }, "not an audio file libsndfile can read", 1 },
        { "input is a folder",   { folder.getFullPathName(), out }, "it is a directory, not an audio file", 1 },
        { "three channels",      { surround.getFullPathName(), out }, "tovo takes mono or stereo audio", 1 },
        { "no such directory",   { mono.getFullPathName(), scratch.file ("missing/out.wav").getFullPathName() }, "no such directory", 1 },
        { "unwritable location", { mono.getFullPathName(), "/proc/tovo-out.wav" }, "cannot write", 1 },
        { "output is directory", { mono.getFullPathName(), folder.getFullPathName() }, "it is a directory", 1 },
        { "unknown parameter",   { mono.getFullPathName(), out, "--set", "cutoff=100" },
          "unknown parameter \"cutoff\"; tovo's parameters are trigger, attack, dry, oct, sub, sqr, res, start, stop, rate, out", 1 },
        { "above the range",     { mono.getFullPathName(), out, "--set", "start=9000" },
          "start=9000 is out of range: Start Freq (start) takes 60 to 8000", 1 },
        { "below the range",     { mono.getFullPathName(), out, "--set", "out=-30" },
          "out=-30 is out of range: Output (out) takes -24 to 12", 1 },
        { "not a number",        { mono.getFullPathName(), out, "--set", "res=loud" }, "res=loud: not a number", 1 },
        { "a number too large",  { mono.getFullPathName(), out, "--set", "start=1e999" },
          "start=1e999 is out of range: Start Freq (start) takes 60 to 8000", 1 },
        { "unreadable state",    { mono.getFullPathName(), out, "--state", scratch.file ("none.state").getFullPathName() },
          "cannot read the state", 1 },
        { "bad block size",      { mono.getFullPathName(), out, "--block", "0" }, "--block takes a whole number", 2 },
        { "missing output",      { mono.getFullPathName() }, "expected INPUT and OUTPUT", 2 },
        // Failures after the audio output was set up leave nothing of it.
        { "plot unwritable",     { mono.getFullPathName(), out, "--plot", scratch.file ("missing/p.png").getFullPathName() },
          "no such directory", 1 },
        { "state unwritable",    { mono.getFullPathName(), out, "--plot", plot, "--save-state", "/proc/tovo.state" },
          "cannot write", 1 },
        { "spectrogram unwritable", { mono.getFullPathName(), out, "--plot", plot, "--spectrogram", folder.getFullPathName() },
          "it is a directory", 1 },
        { "spectrogram exists",  { mono.getFullPathName(), out, "--spectrogram", existing.getFullPathName() },
          "exists; give --overwrite to replace it", 1 },
        // An existing output is left as it was.
        { "existing output",     { mono.getFullPathName(), existing.getFullPathName(), "--state", state }, "cannot read the state", 1 },
        { "output exists",       { mono.getFullPathName(), existing.getFullPathName() }, "exists; give --overwrite to replace it", 1 },
    };

    // The scratch listing before any run. Every failing case must leave it unchanged, including
    // the cases that fail after the audio output was already opened.
    const auto before = scratch.entries();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runTool (c.args);

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // Every error message carries the tool's name as a prefix.
        EXPECT_TRUE (result.output.startsWith ("tovo-render: ")) << result.output;

        // A wrong command line: its message and where to read more, not the
        // whole help scrolling the message away.
        if (c.exitCode == 2)
        {
            EXPECT_TRUE (result.output.endsWith ("\nTry 'tovo-render --help' for more information.\n")) << result.output;
            // Exactly two lines: the message and the pointer to --help.
            EXPECT_EQ (juce::StringArray::fromLines (result.output.trimEnd()).size(), 2) << result.output;
        }

        EXPECT_EQ (scratch.entries(), before) << "files left behind";
        // existing.wav must still hold its text after every case, not only the two that target it.
        EXPECT_EQ (existing.loadFileAsString(), "an older render");
    }
}

TEST (RenderTool, ProgressBarOnlyOnATerminal)
{
    Scratch scratch;
    const auto inputFile = scratch.file ("long.wav"), outputFile = scratch.file ("out.wav");
    ASSERT_TRUE (writeAudio (inputFile, plucks (1, 44100 * 5, 44100.0), 44100.0, 16));

    // Through a pipe: the summary line only.
    auto result = runTool ({ inputFile.getFullPathName(), outputFile.getFullPathName(), "--overwrite" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_FALSE (result.output.contains ("rendering ["));
    // Through a pipe the output must start with the summary line.
    EXPECT_TRUE (result.output.startsWith ("rendered "));

    // On a pseudo-terminal, through util-linux's script.
    if (! juce::File ("/usr/bin/script").existsAsFile())
        GTEST_SKIP() << "no script(1) to provide a terminal";

    // A batch draws one line for all its files; the renders it starts draw none.
    const auto folder = scratch.file ("batch");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (inputFile.copyFileTo (scratch.file ("second.wav")));

    // The first command is a single render; the second is a batch of two inputs written into
    // folder with -o.
    const juce::StringArray commands[] {
        { TOVO_RENDER_TOOL, inputFile.getFullPathName(), outputFile.getFullPathName(), "--overwrite", "--plugin", bundle },
        { TOVO_RENDER_TOOL, inputFile.getFullPathName(), scratch.file ("second.wav").getFullPathName(),
          "-o", folder.getFullPathName(), "--plugin", bundle },
    };

    for (const auto& command : commands)
    {
        juce::ChildProcess process;
        // script runs the joined command on a pseudo-terminal: -q keeps it quiet, -e returns the
        // child's exit code, and the typescript goes to /dev/null.
        ASSERT_TRUE (process.start (juce::StringArray { "script", "-qec", command.joinIntoString (" "), "/dev/null" }));
        const auto terminalOutput = process.readAllProcessOutput();
        // Waits for up to 60 s.
        process.waitForProcessToFinish (60000);
        EXPECT_EQ (process.getExitCode(), 0u) << terminalOutput;
        EXPECT_TRUE (terminalOutput.contains ("rendering [")) << terminalOutput;
        EXPECT_TRUE (terminalOutput.contains ("100 %")) << terminalOutput;

        if (command.contains ("-o"))
        {
            EXPECT_TRUE (terminalOutput.contains ("100 % (2 of 2 files)")) << terminalOutput;
            // Splitting on both \r and \n separates each redraw of the bar. In a batch, every
            // "rendering [" line must end in " files)", so only the batch's own bar is drawn.
            for (const auto& update : juce::StringArray::fromTokens (terminalOutput, "\r\n", ""))
                EXPECT_TRUE (! update.startsWith ("rendering [") || update.endsWith (" files)")) << update;
        }
    }

    // --quiet: nothing at all.
    result = runTool ({ inputFile.getFullPathName(), outputFile.getFullPathName(), "--quiet", "--overwrite" });
    EXPECT_EQ (result.exitCode, 0);
    // With --quiet, even the summary line is gone.
    EXPECT_TRUE (result.output.isEmpty()) << result.output;
}

TEST (RenderTool, ListsTheParametersWithTheirRanges)
{
    const auto result = runTool ({ "--list" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto lines = juce::StringArray::fromLines (result.output.trimEnd());
    // 11 lines, one per parameter, the same 11 IDs the unknown-parameter message lists.
    ASSERT_EQ (lines.size(), 11);
    // Checks the column layout: ID, name, then the range.
    EXPECT_EQ (lines[0], "trigger  Trigger       0.005 to 0.5");
    EXPECT_EQ (lines[6], "res      Resonance     0.707 to 12");
    EXPECT_EQ (lines[10], "out      Output        -24 to 12");
}
