// What velfx needs from the operating system, decided in System.cpp alone: loading the
// module, finding the executable, terminals and binary standard streams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace velfx {

// A loaded shared library. Open throws Failure with the loader's own reason. On Linux the file
// is first checked to be a complete shared object for this machine: the loader maps a cut
// file and dies of SIGBUS on the first page past its end.
class SharedLibrary {
public:
    explicit SharedLibrary(const std::string& path);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Null when the library has no such export.
    void* Find(const char* name) const;

private:
    void* m_handle;
};

// The folder holding the running executable, without a trailing separator; empty when the
// system cannot tell (on Linux, without /proc). Never the working folder as a guess: a file
// planted there would be taken for one shipped with the program.
std::string ExecutableDirectory();

// The folder holding the shared library that contains `address`, without a trailing
// separator, or empty when the loader cannot tell; a library finds what it ships with
// through this.
std::string LibraryDirectoryOf(const void* address);

bool FileExists(const std::string& path);
bool IsTerminal(std::FILE* stream);
// Standard streams carry raw frames; where text mode would alter bytes, turn it off.
void SetBinaryMode(std::FILE* stream);
// Descriptors 0, 1 and 2 that are closed get /dev/null, opened for the other direction
// (stdin for writing, stdout and stderr for reading), so that the next file opened cannot
// take one of their numbers and receive what is meant for a standard stream, and any use of
// them fails as it would have. Call before anything opens a file; later calls do nothing.
void OccupyClosedStandardDescriptors();
// Whether descriptor `fd` (0 to 2) was closed when OccupyClosedStandardDescriptors ran.
bool StandardDescriptorWasClosed(int fd);

// The processors this process may run on (its affinity, which taskset, cgroups and batch
// systems narrow), at least 1.
unsigned UsableProcessors();
// `bytes` of uncleared memory, to be freed with std::free; null when there is none. A block
// of several MiB is aligned for huge pages and asks the system for them, which makes
// touching it for the first time cost one fault per 2 MiB rather than one per 4 KiB.
void* AllocateHugePages(std::size_t bytes);
// The reason of the last failed C library call (errno), as the system words it.
std::string LastErrorText();

}  // namespace velfx
