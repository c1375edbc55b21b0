// The one way the tests start a program and wait for it: fork, set up its standard streams,
// exec, and reap; RunProgram, Background and the terminal runner are uses of it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// What one of the child's standard streams is. The caller's descriptors are left as they are
// in the child (make them close-on-exec to keep them from the program); files opened for the
// child are closed once in place.
struct Stream {
    enum class Kind { Inherit, Descriptor, File, Same };
    Kind kind = Kind::Inherit;
    int fd = -1;
    std::string path;
    int flags = 0;
    mode_t mode = 0;

    static Stream Inherit() { return Stream(); }
    static Stream Descriptor(int fd)
    {
        Stream stream;
        stream.kind = Kind::Descriptor;
        stream.fd = fd;
        return stream;
    }
    // Opened in the child, so a file that cannot be opened ends it with status 126.
    static Stream File(const std::string& path, int flags, mode_t mode = 0644)
    {
        Stream stream;
        stream.kind = Kind::File;
        stream.path = path;
        stream.flags = flags;
        stream.mode = mode;
        return stream;
    }
    static Stream Null(int flags) { return File("/dev/null", flags); }
    // What an earlier one of the child's streams (0 or 1) is, sharing its file offset.
    static Stream Same(int stream)
    {
        Stream same;
        same.kind = Kind::Same;
        same.fd = stream;
        return same;
    }
};

struct Launch {
    std::vector<std::string> argv;  // argv[0] is the program's path
    bool searchPath = false;         // argv[0] may be a name, looked up on PATH
    Stream in, out, err;
    std::string folder;              // the child's working folder, when not empty (126 if not)
    bool ownGroup = false;           // a process group of its own, led by the child
    bool replaceEnvironment = false;  // when set, exactly `environment` and nothing inherited
    std::vector<std::string> environment;
};

// The child's pid, or -1 when fork failed. A program that cannot be run exits 127.
pid_t Start(const Launch& launch);

// The status the tests report: the exit status, or 128 + the signal that ended the child.
int StatusOf(int waitStatus);

// Waits for the child and reaps it, through EINTR. `peakKb`, when given, gets its largest
// resident size.
int Reap(pid_t pid, long* peakKb = nullptr);

// Whether the child has ended, leaving it unreaped: its pid (and group) cannot be reused yet.
bool HasEnded(pid_t pid);

// How a bounded wait ended.
struct Ended {
    int status = -1;     // as StatusOf
    long peakKb = 0;     // the child's largest resident size
    bool finished = false;  // false: still running at the limit, so killed with SIGKILL
};

// Waits up to `limit` for the child, then kills it. With `resend`, that signal goes to the
// child again every half second while it runs.
Ended WaitFor(pid_t pid, std::chrono::milliseconds limit, int resend = 0);

}  // namespace testsupport
