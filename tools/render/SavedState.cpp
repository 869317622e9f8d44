/*
 * Reads a saved state from disk, checks that it is this plug-in's before handing it over as a
 * preset or a component state, and produces the state to save in the form the destination's
 * extension picks. Failures of reading, checking, applying or getting a state are thrown as
 * Failure with the path named.
 */
#include "SavedState.h"

#include "OutputFile.h"
#include "StateFile.h"

#include <juce_core/juce_core.h>

#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace tovo::render
{
namespace
{
    std::vector<char> readWholeFile (const std::string& path, const char* what)
    {
        // Every read failure message has the same shape, naming what was read and its path.
        const auto cannotRead = [&] (const std::string& reason)
        {
            return Failure ("cannot read " + std::string (what) + " " + inQuotes (path) + ": " + reason);
        };

        struct stat status {};
        if (::stat (path.c_str(), &status) == 0 && S_ISDIR (status.st_mode))
            throw cannotRead ("it is a directory");

        std::ifstream in (path, std::ios::binary);
        if (! in)
            throw cannotRead (systemReason());

        std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        if (in.bad())
            throw cannotRead (systemReason());

        return bytes;
    }
}

void loadState (const tovo::host::Instance& instance, const std::string& path)
{
    const auto state = readWholeFile (path, "the state");
    // The class id is passed as text, so states of other plug-ins are refused before this one sees
    // them.
    const auto check = checkState (state.data(), state.size(), instance.getClassID().toString (false));

    if (! check.isValid())
        throw Failure ("cannot use the state " + inQuotes (path) + ": " + check.problem);

    const auto applied = check.kind == StateKind::preset ? instance.setPreset (state)
                                                          : instance.setComponentState (state) == Steinberg::kResultOk;
    if (! applied)
        throw Failure ("the plug-in refused the state in " + inQuotes (path));
}

std::vector<char> stateToSave (const tovo::host::Instance& instance, const std::string& path)
{
    std::vector<char> state;

    if (juce::File::createFileWithoutCheckingPath (path).hasFileExtension ("vstpreset"))
    {
        state = instance.getPreset();
    }
    else
    {
        state = instance.getComponentState();
        // Cut to the length blobLength reports for these bytes, so anything past the plug-in's own
        // blob is dropped.
        state.resize (blobLength (state.data(), state.size()));
    }

    if (state.empty())
        throw Failure ("the plug-in gave no state");

    return state;
}
}
