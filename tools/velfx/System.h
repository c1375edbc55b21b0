// What velfx needs from the operating system, decided in System.cpp alone: loading the
// module, finding the executable, terminals, binary standard streams and replacing a file
// in one step.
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

// A file written under a temporary name beside `path` and renamed over it by Commit, so
// `path` holds either its old content or the complete new one. Dropped without Commit, the
// temporary file is removed.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    std::FILE* Stream() const { return m_stream; }
    // Flushes, closes and renames; throws Failure naming `path` when any step fails.
    void Commit();

private:
    std::string m_path;
    std::string m_temporary;
    std::FILE* m_stream = nullptr;
    bool m_committed = false;
};

}  // namespace velfx
