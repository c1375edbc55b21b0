// What velfx needs from the operating system, decided in System.cpp alone: loading the
// module, finding the executable, terminals and binary standard streams.
#pragma once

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

// The folder holding the running executable, without a trailing separator.
std::string ExecutableDirectory();

// The folder holding the executable or shared library that contains `address`, without a
// trailing separator; a library finds what it ships with through this.
std::string LibraryDirectoryOf(const void* address);

bool FileExists(const std::string& path);
bool IsTerminal(std::FILE* stream);
// Standard streams carry raw frames; where text mode would alter bytes, turn it off.
void SetBinaryMode(std::FILE* stream);
// The reason of the last failed C library call (errno), as the system words it.
std::string LastErrorText();

}  // namespace velfx
