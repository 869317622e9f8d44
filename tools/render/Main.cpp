// tovo-render: runs audio files through the tovo.vst3 bundle, the way a DAW
// does (Steinberg's hosting library, host-sized blocks, parameters as host
// changes), and writes each result in the format its name asks for.

#include "Batch.h"
#include "CommandLine.h"
#include "OutputFile.h"
#include "PluginParameters.h"
#include "SavedState.h"
#include "SingleRender.h"
#include "Vst3Host.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <iostream>

#include <sys/stat.h>

namespace
{
    using namespace tovo::render;
    using tovo::host::Instance;

    std::string bundlePath (const Options& options)
    {
        if (! options.plugin.empty())
            return options.plugin;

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

        for (const auto& folder : folders)
            if (const auto installed = folder.getChildFile ("tovo.vst3"); installed.isDirectory())
                return installed.getFullPathName().toStdString();

        return tovo::host::defaultBundlePath();
    }

    VST3::Hosting::Module::Ptr loadBundle (const std::string& bundle)
    {
        struct stat bundleStatus {};

        if (::stat (bundle.c_str(), &bundleStatus) != 0 || ! S_ISDIR (bundleStatus.st_mode))
            throw Failure ("cannot load the plug-in: no bundle at " + inQuotes (bundle)
                           + " (install tovo, or give --plugin PATH to tovo.vst3)");

        std::string error;
        auto module = tovo::host::loadModule (bundle, error);

        if (module == nullptr)
            throw Failure ("cannot load the plug-in " + inQuotes (bundle) + ": " + error);

        return module;
    }

    /** Several inputs into a folder, checked whole before anything renders:
        its files, and the state every file starts from. */
    int renderIntoFolder (Instance& instance, const PluginParameters& parameters, const Options& options,
                          const ParameterChanges& changes, const std::string& bundle)
    {
        const auto batch = planBatch (options);

        if (batch.size() == 1)
        {
            auto single = options;
            single.output = batch.front().output;
            return renderOne (instance, parameters, single, changes);
        }

        if (! options.state.empty())
            loadState (instance, options.state);

        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        return runBatch (options, batch, program.toStdString(), bundle);
    }

    int run (const Options& options)
    {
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
        const auto module = loadBundle (bundle);

        Instance instance (*module);
        if (! instance.isValid())
            throw Failure ("cannot create tovo from " + inQuotes (bundle));

        const PluginParameters parameters (instance.getController());

        if (options.list)
        {
            std::cout << parameterList (parameters);
            return 0;
        }

        const auto changes = parameterChanges (options, parameters);

        if (options.isBatch())
            return renderIntoFolder (instance, parameters, options, changes, bundle);

        return renderOne (instance, parameters, options, changes);
    }
}

int main (int argc, char** argv)
{
    removeTemporaryFilesOnSignals();
    juce::ScopedJuceInitialiser_GUI juceInitialiser; // fonts for the pictures

    try
    {
        return run (parseCommandLine (argc, argv));
    }
    catch (const UsageError& e)
    {
        std::cerr << "tovo-render: " << e.what() << "\n"
                  << "Try 'tovo-render --help' for more information.\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "tovo-render: " << e.what() << "\n";
        return 1;
    }
}
