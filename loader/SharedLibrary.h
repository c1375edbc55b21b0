// A shared object loaded at run time, checked first to be a complete one for this machine.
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

}  // namespace velLoader
