#pragma once

// Files tovo-render writes. Each goes to a hidden temporary file beside its
// destination and is moved into place only when everything has succeeded;
// every write, sync, close and rename is checked. A file the tool did not
// create is never written over unless the user says so, and never when it
// is one of the tool's own inputs or outputs under another name.

#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace tovo::render
{
    /** A failure the user can act on: reported as it stands, exit status 1. */
    struct Failure : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** "-" as INPUT or OUTPUT: standard input or output. */
    inline const std::string standardStream = "-";

    /** The part of a path after its last slash. */
    std::string fileNameOf (const std::string& path);

    /** Throws a Failure when the destination cannot be written: a directory,
        something other than a regular file, or, without overwrite, a file
        that exists. */
    void checkDestination (const std::string& target, bool overwrite);

    /** A path as messages show it. */
    inline std::string inQuotes (const std::string& path) { return "\"" + path + "\""; }

    /** "No space left on device" and the like, for the current errno. */
    std::string systemReason();

    /** Which file a path names: device and inode of what it resolves to, or,
        for a file that does not exist yet, of its resolved folder and its name. */
    struct FileIdentity
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::string name; // empty for an existing file
        bool exists = false;

        bool operator== (const FileIdentity& other) const
        {
            return device == other.device && inode == other.inode && name == other.name;
        }
    };

    /** Throws a Failure when the path's folder cannot be resolved. */
    FileIdentity identify (const std::string& path);

    /** An open file descriptor, closed with its owner. */
    struct FileDescriptor
    {
        explicit FileDescriptor (int d = -1) : fd (d) {}
        ~FileDescriptor();
        FileDescriptor (const FileDescriptor&) = delete;
        FileDescriptor& operator= (const FileDescriptor&) = delete;

        int fd;
    };

    /** Copies what is left to read of one descriptor into another. When it
        does not reach the end, errno says why. */
    enum class CopyResult { done, readFailed, writeFailed };
    CopyResult copyDescriptor (int from, int to);

    /** A private temporary file that is gone from the file system already:
        nothing is left behind however the process ends. Throws a Failure. */
    int openAnonymousFile();

    /** One file being written; "-" is standard output, which receives the
        whole file once it is complete. */
    class PendingOutput
    {
    public:
        /** Checks the destination and creates the temporary file; throws a Failure. */
        PendingOutput (std::string destination, bool overwrite);
        ~PendingOutput();

        /** The open temporary file, for writers that take a descriptor. */
        int descriptor() const { return fd; }
        const std::string& destination() const { return target; }

        /** Writes all of it or throws, naming the destination and the reason. */
        void write (const void* data, size_t size);

        /** Syncs and closes the temporary file and moves it into place, or
            copies it to standard output. */
        void commit();

        /** A failure while writing this file, with the system's reason. */
        [[noreturn]] void fail (const std::string& what, const std::string& reason) const;

    private:
        std::string target, temporary;
        int fd = -1, slot = -1;
        bool overwrite = false;

        bool toStandardOutput() const { return target == standardStream; }
        void copyToStandardOutput();

        PendingOutput (const PendingOutput&) = delete;
        PendingOutput& operator= (const PendingOutput&) = delete;
    };

    /** On SIGINT, SIGTERM or SIGHUP: pass the signal on to the renders this
        process started and wait for them, remove the temporary files, exit
        128 + signal. */
    void removeTemporaryFilesOnSignals();

    /** The renders started, for the signal handler; throws when there are too many. */
    void addChildProcess (pid_t);
    void removeChildProcess (pid_t);
}
