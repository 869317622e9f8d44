#include "Batch.h"

#include "AudioFile.h"
#include "OutputFile.h"
#include "OutputFormat.h"
#include "Progress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <map>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovo::render
{
namespace
{
    /** The input's file name, with --type's extension in place of its own. */
    std::string outputName (const std::string& input, const std::string& type)
    {
        auto name = fileNameOf (input);

        if (type.empty())
            return name;

        if (const auto dot = name.find_last_of ('.'); dot != std::string::npos && dot > 0)
            name.erase (dot);

        return name + "." + type;
    }

    int coresAvailable()
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        if (::sched_getaffinity (0, sizeof (set), &set) == 0)
            return std::max (1, CPU_COUNT (&set));

        return std::max (1, (int) ::sysconf (_SC_NPROCESSORS_ONLN));
    }

    /** Signals held while a render starts, so that none starts unseen by the handler. */
    struct SignalsHeld
    {
        SignalsHeld()
        {
            sigset_t held;
            sigemptyset (&held);
            for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
                sigaddset (&held, signal);
            ::sigprocmask (SIG_BLOCK, &held, &previous);
        }

        ~SignalsHeld() { ::sigprocmask (SIG_SETMASK, &previous, nullptr); }

        sigset_t previous;
    };

    pid_t startRender (const std::string& program, const Options& options, const BatchItem& item, const std::string& bundle)
    {
        std::vector<std::string> arguments { program };
        arguments.insert (arguments.end(), options.perFileArguments.begin(), options.perFileArguments.end());
        arguments.insert (arguments.end(), { "--plugin", bundle, "--quiet", "--", item.input, item.output });

        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        // Standard input is not theirs; messages go where ours do.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t none;
        sigemptyset (&none);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

        pid_t pid = -1;
        const SignalsHeld held;
        const auto error = ::posix_spawn (&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);

        if (error != 0)
        {
            errno = error;
            throw Failure ("cannot start the render of " + inQuotes (item.input) + ": " + systemReason());
        }

        try
        {
            addChildProcess (pid);
        }
        catch (...)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
            throw;
        }

        return pid;
    }
}

std::vector<BatchItem> planBatch (const Options& options)
{
    struct stat status {};
    const auto& dir = options.outputDir;

    if (::stat (dir.c_str(), &status) != 0)
        throw Failure ("cannot render into " + inQuotes (dir) + ": " + (errno == ENOENT ? "no such directory" : systemReason()));

    if (! S_ISDIR (status.st_mode))
        throw Failure ("cannot render into " + inQuotes (dir) + ": it is not a directory");

    std::vector<BatchItem> items;
    std::vector<std::string> conflicts;
    std::map<std::string, std::string> inputOfOutput;
    std::vector<std::pair<FileIdentity, std::string>> readFiles; // the inputs and the state, which no output may be

    if (! options.state.empty())
        if (const auto identity = identify (options.state); identity.exists)
            readFiles.emplace_back (identity, "--state " + inQuotes (options.state));

    for (const auto& input : options.inputs)
        if (const auto identity = identify (input); identity.exists)
            readFiles.emplace_back (identity, "the input " + inQuotes (input));

    for (const auto& input : options.inputs)
    {
        BatchItem item { input, (dir.back() == '/' ? dir : dir + "/") + outputName (input, options.type) };

        if (const auto [earlier, added] = inputOfOutput.emplace (item.output, input); ! added)
        {
            conflicts.push_back (inQuotes (earlier->second) + " and " + inQuotes (input) + " would both be rendered to "
                                 + inQuotes (item.output));
            continue;
        }

        const auto identity = identify (item.output);
        const auto same = std::find_if (readFiles.begin(), readFiles.end(), [&] (const auto& f) { return f.first == identity; });

        try
        {
            if (same != readFiles.end())
                throw Failure (inQuotes (item.output) + " is the same file as " + same->second);

            checkDestination (item.output, options.overwrite);
        }
        catch (const Failure& conflict)
        {
            conflicts.push_back (conflict.what());
        }

        // The length, for the progress; an input that cannot be read fails in its own render.
        try
        {
            item.frames = AudioSource (input).length();
        }
        catch (const Failure&)
        {
        }

        items.push_back (std::move (item));
    }

    if (conflicts.empty())
        return items;

    std::string text = "nothing rendered:";
    for (const auto& c : conflicts)
        text += "\n  " + c;

    throw Failure (text);
}

int runBatch (const Options& options, const std::vector<BatchItem>& items, const std::string& program,
              const std::string& bundle)
{
    const auto jobs = options.jobs > 0 ? options.jobs : coresAvailable();

    int64_t totalFrames = 0;
    for (const auto& item : items)
        totalFrames += std::max<int64_t> (1, item.frames);

    Progress progress (! options.quiet && ::isatty (STDERR_FILENO), totalFrames);
    std::map<pid_t, size_t> running;
    std::vector<bool> failed (items.size(), false);
    size_t next = 0, finished = 0;
    int64_t framesDone = 0;
    progress.update (0, "0 of " + std::to_string (items.size()) + " files");

    while (next < items.size() || ! running.empty())
    {
        while (next < items.size() && running.size() < (size_t) jobs)
        {
            running.emplace (startRender (program, options, items[next], bundle), next);
            ++next;
        }

        int status = 0;
        const auto pid = ::waitpid (-1, &status, 0);

        if (pid < 0)
        {
            if (errno == EINTR)
                continue;

            throw Failure ("lost track of the renders: " + systemReason());
        }

        removeChildProcess (pid);
        const auto done = running.find (pid);
        if (done == running.end())
            continue;

        const auto index = done->second;
        running.erase (done);
        failed[index] = ! (WIFEXITED (status) && WEXITSTATUS (status) == 0);

        if (WIFSIGNALED (status))
            std::cerr << (progress.isOn() ? "\n" : "") << "tovo-render: the render of " << inQuotes (items[index].input)
                      << " ended by signal " << WTERMSIG (status) << "\n";

        ++finished;
        framesDone += std::max<int64_t> (1, items[index].frames);
        progress.update (framesDone, std::to_string (finished) + " of " + std::to_string (items.size()) + " files");
    }

    progress.finish();

    std::vector<std::string> failures;
    for (size_t i = 0; i < items.size(); ++i)
        if (failed[i])
            failures.push_back (inQuotes (items[i].input));

    if (! failures.empty())
    {
        std::cerr << "tovo-render: " << failures.size() << " of " << items.size() << " files failed:";
        for (const auto& f : failures)
            std::cerr << " " << f;
        std::cerr << "; the others are in " << inQuotes (options.outputDir) << "\n";
        return 1;
    }

    if (! options.quiet)
        std::cerr << "rendered " << items.size() << " files into " << options.outputDir << "\n";

    return 0;
}
}
