/*
 * Plans and runs a batch render. planBatch maps each input to an output in the output directory,
 * measures its length, and gathers every conflict into one Failure. runBatch then starts one child
 * process of this program per item, at most --jobs at a time, and reaps them until all have ended.
 * Each child gets the per-file options, the plug-in bundle, --quiet and its input and output, with
 * standard input from /dev/null. Children are registered with addChildProcess while termination
 * signals are blocked and removed as they are reaped; progress is weighted by frames, and failures
 * are named at the end.
 */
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
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that each render inherits this process's environment.
extern char** environ;

namespace tovo::render
{
namespace
{
    /** The input's file name, with --type's extension in place of its own. */
    std::string outputName (const std::string& input, const std::string& type)
    {
        auto name = fileNameOf (input);

        // With no --type the input's own name is kept: "take.wav" stays "take.wav", while type
        // "flac" makes it "take.flac".
        if (type.empty())
            return name;

        // dot > 0 leaves a leading dot alone, so ".mix" with type "wav" becomes ".mix.wav".
        if (const auto dot = name.find_last_of ('.'); dot != std::string::npos && dot > 0)
            name.erase (dot);

        return name + "." + type;
    }

    int coresAvailable()
    {
        cpu_set_t set;
        CPU_ZERO (&set);

        // The affinity mask respects a restricted CPU set; the sysconf fallback may return -1,
        // which max turns into 1.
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

        // Restoring the earlier mask delivers any signal that arrived while held.
        ~SignalsHeld() { ::sigprocmask (SIG_SETMASK, &previous, nullptr); }

        sigset_t previous;
    };

    pid_t startRender (const std::string& program, const Options& options, const BatchItem& item, const std::string& bundle)
    {
        std::vector<std::string> arguments { program };
        arguments.insert (arguments.end(), options.perFileArguments.begin(), options.perFileArguments.end());
        // The "--" keeps an input or output whose name begins with '-' from being read as an
        // option.
        arguments.insert (arguments.end(), { "--plugin", bundle, "--quiet", "--", item.input, item.output });

        std::vector<char*> argv;
        // argv points into arguments, which lives until posix_spawn has returned.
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
        // The child starts with nothing blocked; otherwise it would inherit the mask that
        // SignalsHeld sets.
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);

        pid_t pid = -1;
        // Blocks SIGINT, SIGTERM and SIGHUP from before the spawn until this function returns,
        // after addChildProcess, so no signal arrives while a child runs unregistered.
        const SignalsHeld held;
        const auto error = ::posix_spawn (&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);

        if (error != 0)
        {
            // posix_spawn returns its error instead of setting errno, so it is stored there before
            // systemReason is called.
            errno = error;
            throw Failure ("cannot start the render of " + inQuotes (item.input) + ": " + systemReason());
        }

        try
        {
            // If registration throws, the child is terminated and reaped so that no render runs
            // untracked, and the exception goes on to the caller.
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

    void checkOutputDirectory (const std::string& dir)
    {
        struct stat status {};

        if (::stat (dir.c_str(), &status) != 0)
            throw Failure ("cannot render into " + inQuotes (dir) + ": " + (errno == ENOENT ? "no such directory" : systemReason()));

        if (! S_ISDIR (status.st_mode))
            throw Failure ("cannot render into " + inQuotes (dir) + ": it is not a directory");
    }

    /** The files a batch reads, the inputs and the state, which no output may be. */
    class ReadFiles
    {
    public:
        explicit ReadFiles (const Options& options)
        {
            // Only paths that exist are recorded, each with the phrase that names it in a conflict
            // message.
            if (! options.state.empty())
                add (options.state, "--state " + inQuotes (options.state));

            for (const auto& input : options.inputs)
                add (input, "the input " + inQuotes (input));
        }

        /** Throws a Failure when the output is one of them. */
        void checkIsNotOneOf (const std::string& output) const
        {
            // Compared by what identify returns, not by path text.
            const auto identity = identify (output);
            const auto same = std::find_if (files.begin(), files.end(), [&] (const auto& f) { return f.first == identity; });

            if (same != files.end())
                throw Failure (inQuotes (output) + " is the same file as " + same->second);
        }

    private:
        void add (const std::string& path, std::string description)
        {
            if (const auto identity = identify (path); identity.exists)
                files.emplace_back (identity, std::move (description));
        }

        std::vector<std::pair<FileIdentity, std::string>> files;
    };

    /** The input's length, for the progress; an input that cannot be read fails in its own render. */
    int64_t framesOf (const std::string& input)
    {
        try
        {
            // Opens the whole input just for its length; any Failure gives 0 and is left for the
            // child render to report.
            return AudioSource (input).length();
        }
        catch (const Failure&)
        {
            return 0;
        }
    }

    [[noreturn]] void throwConflicts (const std::vector<std::string>& conflicts)
    {
        // Every conflict goes on its own indented line under one heading.
        std::string text = "nothing rendered:";
        for (const auto& c : conflicts)
            text += "\n  " + c;

        throw Failure (text);
    }

    /** The renders under way, started --jobs at a time, and what became of each. */
    class RenderQueue
    {
    public:
        RenderQueue (const Options& o, const std::vector<BatchItem>& i, const std::string& p, const std::string& b)
            : options (o), items (i), program (p), bundle (b), failed (items.size(), false)
        {
        }

        // Done when every item has been started and none is still running.
        bool isDone() const { return next == items.size() && running.empty(); }

        void startUpTo (size_t jobs)
        {
            while (next < items.size() && running.size() < jobs)
            {
                // Items start in their given order; running maps each child's pid to its item's
                // index.
                running.emplace (startRender (program, options, items[next], bundle), next);
                ++next;
            }
        }

        /** Waits for a render to end; returns its item, or nothing for another child. */
        std::optional<size_t> waitForOne()
        {
            int status = 0;
            // -1 reaps any child, including ones that are not renders.
            const auto pid = ::waitpid (-1, &status, 0);

            if (pid < 0)
            {
                // A signal that interrupts the wait yields nothing, and the caller loops back.
                if (errno == EINTR)
                    return {};

                throw Failure ("lost track of the renders: " + systemReason());
            }

            // Every reaped pid is unregistered, whether or not it was a render.
            removeChildProcess (pid);
            const auto done = running.find (pid);
            if (done == running.end())
                return {};

            const auto index = done->second;
            running.erase (done);
            // Only a normal exit with status 0 counts as success; death by signal or any other
            // status marks the item failed.
            failed[index] = ! (WIFEXITED (status) && WEXITSTATUS (status) == 0);
            // Reset for every render, so a later clean exit does not keep an earlier signal.
            lastSignal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
            return index;
        }

        /** The signal that ended the last render waited for, or 0. */
        int signalOfLast() const { return lastSignal; }

        std::vector<std::string> failures() const
        {
            std::vector<std::string> names;
            for (size_t i = 0; i < items.size(); ++i)
                if (failed[i])
                    names.push_back (inQuotes (items[i].input));
            return names;
        }

    private:
        // References to the caller's data, which must outlive the queue, as it does in runBatch.
        const Options& options;
        const std::vector<BatchItem>& items;
        const std::string &program, &bundle;
        std::map<pid_t, size_t> running;
        std::vector<bool> failed;
        size_t next = 0;
        int lastSignal = 0;
    };

    // An unreadable input, with 0 frames, still weighs 1 so that its end moves the bar: inputs of
    // 48000 frames and 0 frames give a total of 48001.
    int64_t progressWeight (const BatchItem& item) { return std::max<int64_t> (1, item.frames); }
}

std::vector<BatchItem> planBatch (const Options& options)
{
    const auto& dir = options.outputDir;
    // The directory is checked once, before any input is looked at.
    checkOutputDirectory (dir);

    const ReadFiles readFiles (options);
    std::vector<BatchItem> items;
    std::vector<std::string> conflicts;
    std::map<std::string, std::string> inputOfOutput;

    for (const auto& input : options.inputs)
    {
        // "out" and "take.wav" become "out/take.wav"; "out/" is used as it is.
        BatchItem item { input, (dir.back() == '/' ? dir : dir + "/") + outputName (input, options.type) };

        // A second input that maps to an output already taken is recorded as a conflict naming
        // both and left out of the items; the first keeps its place.
        if (const auto [earlier, added] = inputOfOutput.emplace (item.output, input); ! added)
        {
            conflicts.push_back (inQuotes (earlier->second) + " and " + inQuotes (input) + " would both be rendered to "
                                 + inQuotes (item.output));
            continue;
        }

        // Other conflicts are collected and the item is kept, so every problem with every input is
        // reported together in one Failure.
        try
        {
            readFiles.checkIsNotOneOf (item.output);
            checkDestination (item.output, options.overwrite);
        }
        catch (const Failure& conflict)
        {
            conflicts.push_back (conflict.what());
        }

        item.frames = framesOf (input);
        items.push_back (std::move (item));
    }

    if (! conflicts.empty())
        throwConflicts (conflicts);

    return items;
}

int runBatch (const Options& options, const std::vector<BatchItem>& items, const std::string& program,
              const std::string& bundle)
{
    // --jobs of 0 or less means one render per available core.
    const auto jobs = (size_t) (options.jobs > 0 ? options.jobs : coresAvailable());

    int64_t totalFrames = 0;
    for (const auto& item : items)
        totalFrames += progressWeight (item);

    // The bar is drawn only when not quiet and when standard error is a terminal.
    Progress progress (! options.quiet && ::isatty (STDERR_FILENO), totalFrames);
    RenderQueue queue (options, items, program, bundle);
    size_t finished = 0;
    int64_t framesDone = 0;
    const auto filesDone = [&] { return std::to_string (finished) + " of " + std::to_string (items.size()) + " files"; };
    progress.update (0, filesDone());

    while (! queue.isDone())
    {
        // Free slots are refilled before each wait, so a finished render is replaced at once.
        queue.startUpTo (jobs);
        const auto index = queue.waitForOne();
        // Nothing came back: an interrupted wait or a child that was not a render.
        if (! index)
            continue;

        if (queue.signalOfLast() != 0)
            std::cerr << (progress.isOn() ? "\n" : "") << "tovo-render: the render of " << inQuotes (items[*index].input)
                      << " ended by signal " << queue.signalOfLast() << "\n";

        ++finished;
        framesDone += progressWeight (items[*index]);
        progress.update (framesDone, filesDone());
    }

    progress.finish();

    if (const auto failures = queue.failures(); ! failures.empty())
    {
        std::cerr << "tovo-render: " << failures.size() << " of " << items.size() << " files failed:";
        for (const auto& f : failures)
            std::cerr << " " << f;
        std::cerr << "; the others are in " << inQuotes (options.outputDir) << "\n";
        // Exit status 1 when any render failed; the outputs of the others remain in the directory.
        return 1;
    }

    if (! options.quiet)
        std::cerr << "rendered " << items.size() << " files into " << options.outputDir << "\n";

    return 0;
}
}
