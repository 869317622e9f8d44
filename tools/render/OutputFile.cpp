/*
 * Writes each output under a hidden temporary name in the destination's folder, then syncs it and
 * moves it into place on commit; output for standard output goes to an anonymous file and is
 * copied out on commit instead. Temporary paths and child process IDs sit in fixed tables, so that
 * the signal handler can stop the children, wait for them, unlink the temporaries and exit. A
 * PendingOutput is constructed, written to and then committed; destroying it uncommitted unlinks
 * its temporary and frees its slot.
 */
#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovo::render
{
namespace
{
    // The temporary files, where the signal handler can reach them: fixed
    // storage and async-signal-safe calls only.
    constexpr int maxPending = 4;
    // There are four slots; a path is valid only while its flag is nonzero.
    char pendingPaths[maxPending][PATH_MAX];
    volatile sig_atomic_t pendingInUse[maxPending];

    int claimSlot (const std::string& path)
    {
        // This check ensures that the path and its terminating null fit into a slot for the
        // memcpy.
        if (path.size() >= PATH_MAX)
            throw Failure ("cannot write \"" + path + "\": the name is too long");

        for (int i = 0; i < maxPending; ++i)
        {
            if (pendingInUse[i] == 0)
            {
                std::memcpy (pendingPaths[i], path.c_str(), path.size() + 1);
                // Keeps the handler from seeing a flagged slot whose path is not yet written.
                std::atomic_signal_fence (std::memory_order_seq_cst); // the path before the flag
                pendingInUse[i] = 1;
                return i;
            }
        }

        throw Failure ("too many outputs at once");
    }

    constexpr int maxChildren = 256;
    // A zero entry marks a free slot.
    volatile sig_atomic_t childProcesses[maxChildren];

    // Every child is signalled before any is waited for, so the children stop together.
    // Temporaries are unlinked only after that. _exit is async-signal-safe and gives the shell
    // convention for a signal, for example 130 for SIGINT.
    extern "C" void removePendingAndExit (int signal)
    {
        for (int i = 0; i < maxChildren; ++i)
            if (childProcesses[i] > 0)
                ::kill ((pid_t) childProcesses[i], signal);

        for (int i = 0; i < maxChildren; ++i)
            if (childProcesses[i] > 0)
                ::waitpid ((pid_t) childProcesses[i], nullptr, 0);

        for (int i = 0; i < maxPending; ++i)
            if (pendingInUse[i] != 0)
                ::unlink (pendingPaths[i]);

        ::_exit (128 + signal);
    }

    // For example, "out.wav" gives ".", "/out.wav" gives "/", and "a/b/out.wav" gives "a/b".
    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr (0, slash);
    }

    // The directory itself is fsynced so that the renamed entry survives a crash.
    void syncFolder (const std::string& folder)
    {
        const auto dir = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return; // the rename stands; the folder's entry is only not yet durable

        ::fsync (dir);
        ::close (dir);
    }
}

// Reads errno as it stands, so callers must call it before anything else can change errno.
std::string systemReason()
{
    return std::strerror (errno);
}

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0)
        ::close (fd);
}

int openAnonymousFile()
{
    const auto* environment = std::getenv ("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::string folder = environment != nullptr && *environment != '\0' ? environment : "/tmp";

    auto fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        // A file system without O_TMPFILE: a named file, unlinked at once.
        auto name = folder + "/.tovo-render.XXXXXX";
        // Unlinking right away leaves the file reachable only through the descriptor, so it
        // vanishes on close, like an O_TMPFILE file.
        fd = ::mkostemp (name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink (name.c_str());
    }

    if (fd < 0)
        throw Failure ("cannot make a temporary file in " + inQuotes (folder) + ": " + systemReason());

    return fd;
}

std::string fileNameOf (const std::string& path)
{
    // With no slash, npos + 1 wraps to 0 and the whole path is returned.
    return path.substr (path.find_last_of ('/') + 1);
}

void checkDestination (const std::string& target, bool overwrite)
{
    struct stat info {};

    if (::stat (target.c_str(), &info) == 0)
    {
        // The checks run in this order: a directory is refused even with --overwrite; without it,
        // any existing entry is refused; with it, anything but a regular file is refused.
        if (S_ISDIR (info.st_mode))
            throw Failure ("cannot write " + inQuotes (target) + ": it is a directory");

        if (! overwrite)
            throw Failure (inQuotes (target) + " exists; give --overwrite to replace it");

        if (! S_ISREG (info.st_mode))
            throw Failure ("cannot write " + inQuotes (target) + ": not a regular file");
    }
    else if (errno != ENOENT)
    {
        throw Failure ("cannot write " + inQuotes (target) + ": " + systemReason());
    }
}

// An existing path is identified by its own device and inode. A path not yet created is identified
// by its folder's device and inode plus its file name.
FileIdentity identify (const std::string& path)
{
    struct stat info {};

    if (::stat (path.c_str(), &info) == 0)
        return { info.st_dev, info.st_ino, {}, true };

    if (errno != ENOENT)
        throw Failure ("cannot use " + inQuotes (path) + ": " + systemReason());

    const auto folder = folderOf (path);

    if (::stat (folder.c_str(), &info) != 0)
        throw Failure ("cannot write " + inQuotes (path) + ": no such directory");

    if (! S_ISDIR (info.st_mode))
        throw Failure ("cannot write " + inQuotes (path) + ": " + inQuotes (folder) + " is not a directory");

    return { info.st_dev, info.st_ino, fileNameOf (path), false };
}

PendingOutput::PendingOutput (std::string destination, bool overwriteExisting)
    : target (std::move (destination)), overwrite (overwriteExisting)
{
    // Standard output uses no temporary name and no slot, only an anonymous file; a terminal is
    // refused.
    if (toStandardOutput())
    {
        if (::isatty (STDOUT_FILENO))
            throw Failure ("standard output is a terminal; send it to a file or a pipe, or name OUTPUT");

        fd = openAnonymousFile();
        return;
    }

    checkDestination (target, overwrite);

    const auto folder = folderOf (target);
    std::random_device random;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        char suffix[16];
        std::snprintf (suffix, sizeof (suffix), "%08x", (unsigned) random());
        // The hidden name sits in the target's folder so that the final rename stays on one file
        // system.
        temporary = folder + "/." + fileNameOf (target) + "." + suffix + ".tovo-tmp";

        // The slot is claimed before the open, so a signal arriving right after creation still
        // finds the path to remove.
        slot = claimSlot (temporary);
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0)
        {
            // errno is saved before anything else can change it, then restored so that
            // systemReason reports the open's failure.
            const auto error = errno;
            pendingInUse[slot] = 0;
            slot = -1;

            // A name collision just tries another random suffix, up to 100 times.
            if (error == EEXIST)
                continue;

            errno = error;
            throw Failure ("cannot write " + inQuotes (target) + ": "
                           + (error == ENOENT ? std::string ("no such directory") : systemReason()));
        }
    }

    if (fd < 0)
        throw Failure ("cannot write " + inQuotes (target) + ": no free temporary name");
}

PendingOutput::~PendingOutput()
{
    if (fd >= 0)
        ::close (fd);

    // A slot still held means the output was never committed, so its temporary is removed.
    if (slot >= 0)
    {
        ::unlink (temporary.c_str());
        pendingInUse[slot] = 0;
    }
}

// Always throws; an empty reason adds no parentheses.
void PendingOutput::fail (const std::string& what, const std::string& reason) const
{
    throw Failure ("cannot write " + (toStandardOutput() ? std::string ("standard output") : inQuotes (target)) + ": "
                   + what + (reason.empty() ? "" : " (" + reason + ")"));
}

namespace
{
    /** All of it, or false with errno set. */
    bool writeAll (int fd, const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, bytes, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
            {
                // A zero-byte write is given EIO so that callers always find errno set.
                if (written == 0)
                    errno = EIO;
                return false;
            }

            bytes += written;
            size -= (size_t) written;
        }

        return true;
    }
}

void PendingOutput::write (const void* data, size_t size)
{
    if (! writeAll (fd, static_cast<const char*> (data), size))
        fail ("write failed", systemReason());
}

CopyResult copyDescriptor (int from, int to)
{
    std::vector<char> buffer (1 << 16);

    for (;;)
    {
        const auto got = ::read (from, buffer.data(), buffer.size());

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return CopyResult::readFailed;

        if (got == 0)
            return CopyResult::done;

        if (! writeAll (to, buffer.data(), (size_t) got))
            return CopyResult::writeFailed;
    }
}

void PendingOutput::copyToStandardOutput()
{
    // Writing leaves the offset at the end, so the file is rewound before it is copied out.
    if (::lseek (fd, 0, SEEK_SET) != 0)
        fail ("cannot read back the finished file", systemReason());

    switch (copyDescriptor (fd, STDOUT_FILENO))
    {
        // fail throws, so neither case falls through.
        case CopyResult::readFailed:  fail ("cannot read back the finished file", systemReason());
        case CopyResult::writeFailed: fail ("write failed", systemReason());
        case CopyResult::done:        break;
    }

    ::close (fd);
    fd = -1;

    // A pipe has nothing to sync; a file redirected into is synced as ours are.
    if (::fsync (STDOUT_FILENO) != 0 && errno != EINVAL && errno != EROFS)
        fail ("sync failed", systemReason());
}

void PendingOutput::commit()
{
    if (toStandardOutput())
    {
        copyToStandardOutput();
        return;
    }

    // Syncing before the rename ensures that the name never appears with data that is not yet
    // durable.
    if (::fsync (fd) != 0)
        fail ("sync failed", systemReason());

    const auto closed = ::close (fd);
    // Cleared before the close result is checked, so the destructor never closes it a second time.
    fd = -1;

    if (closed != 0)
        fail ("close failed", systemReason());

    // Without --overwrite the destination must still not exist: renameat2's
    // RENAME_NOREPLACE refuses atomically; where a file system lacks it, a
    // hard link does the same.
    int moved = -1;

    if (overwrite)
    {
        moved = ::rename (temporary.c_str(), target.c_str());
    }
    else
    {
        moved = ::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);

        if (moved != 0 && (errno == EINVAL || errno == ENOSYS))
        {
            // link fails with EEXIST when the target exists, which gives the same no-replace rule.
            moved = ::link (temporary.c_str(), target.c_str());
            if (moved == 0)
                ::unlink (temporary.c_str());
        }
    }

    // Any failure here leaves the slot held, so the destructor removes the temporary.
    if (moved != 0)
    {
        if (errno == EEXIST)
            throw Failure (inQuotes (target) + " appeared while rendering; left as it is");

        fail ("cannot move the finished file into place", systemReason());
    }

    // After the move the temporary name is gone, so the slot is only released and nothing is
    // unlinked.
    pendingInUse[slot] = 0;
    slot = -1;
    syncFolder (folderOf (target));
}

void removeTemporaryFilesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = removePendingAndExit;
    // All three signals are blocked while the handler runs, so a second one cannot interrupt the
    // cleanup.
    sigemptyset (&action.sa_mask);

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&action.sa_mask, signal);

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction (signal, &action, nullptr);
}

// Takes the first free slot and throws when all 256 are in use.
void addChildProcess (pid_t pid)
{
    for (auto& slot : childProcesses)
    {
        if (slot == 0)
        {
            slot = (sig_atomic_t) pid;
            return;
        }
    }

    throw Failure ("too many renders at once");
}

// Clears every slot holding this PID, freeing it for reuse.
void removeChildProcess (pid_t pid)
{
    for (auto& slot : childProcesses)
        if (slot == (sig_atomic_t) pid)
            slot = 0;
}
}
