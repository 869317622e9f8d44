// Renders the plug-in's editor to a PNG, exactly as the window draws it.
//
//   tovo_editor_snapshot OUTPUT.png [--level LINEAR]
//
// --level sets the output level the meter shows (default 0.5, about -6 dB).

#include "PluginEditor.h"

#include <iostream>

// Exit code 2 for a bad command line; write failures below return 1.
static int usage()
{
    std::cerr << "usage: tovo_editor_snapshot OUTPUT.png [--level LINEAR]\n";
    return 2;
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::String outputPath;
    float level = 0.5f;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        // --level needs a value after it. A second path, or any other dash argument, falls through
        // to usage.
        if (arg == "--level" && i + 1 < argc)
            level = juce::String (argv[++i]).getFloatValue();
        else if (outputPath.isEmpty() && ! arg.startsWith ("-"))
            outputPath = arg;
        else
            return usage();
    }

    if (outputPath.isEmpty())
        return usage();

    TovoAudioProcessor processor;
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    // The meter level is stored before the timer callback runs, so that callback picks it up and
    // the snapshot shows it.
    processor.meterLevel.store (level);
    if (auto* tovoEditor = dynamic_cast<TovoAudioProcessorEditor*> (editor.get()))
        tovoEditor->timerCallback();

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (outputPath));
    // Deleting first makes the write start a fresh file, since juce::FileOutputStream appends to
    // an existing one.
    file.deleteFile();

    // The stream lives inside the lambda, so it is closed before the file is deleted on failure.
    const auto written = [&]
    {
        juce::FileOutputStream stream (file);
        return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream) && stream.getStatus().wasOk();
    }();

    if (! written)
    {
        file.deleteFile();
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
