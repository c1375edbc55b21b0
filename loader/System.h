// What every host of the module needs from the system: loading a shared object, finding
// where the running code lives, and standard descriptors that cannot be taken over.
#pragma once

#include <string>

namespace velLoader {

// A loaded shared library. Throws LoadError with the loader's own reason. The file is first
// checked to be a complete shared object for this machine: the loader maps a cut file and
// dies of SIGBUS on the first page past its end. A bare name is taken as a file in the
// working folder, never looked up on the loader's search path.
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
// system cannot tell (without /proc). Never the working folder as a guess: a file planted
// there would be taken for one shipped with the program.
std::string ExecutableDirectory();

// The folder holding the shared library that contains `address`, without a trailing
// separator, or empty when the loader cannot tell; a library finds what it ships with
// through this.
std::string LibraryDirectoryOf(const void* address);

// The folder part of `path` without a trailing separator ("/" for a file at the root);
// empty for a bare name.
std::string ParentFolder(const std::string& path);

bool FileExists(const std::string& path);

// The reason of the last failed C library call (errno), as the system words it.
std::string LastErrorText();

// Descriptors 0, 1 and 2 that are closed get /dev/null, opened for the other direction
// (stdin for writing, stdout and stderr for reading), so that the next file opened cannot
// take one of their numbers and receive what is meant for a standard stream, and any use of
// them fails as it would have. Call before anything opens a file; later calls do nothing.
void OccupyClosedStandardDescriptors();
// Whether descriptor `fd` (0 to 2) was closed when OccupyClosedStandardDescriptors ran.
bool StandardDescriptorWasClosed(int fd);

}  // namespace velLoader
