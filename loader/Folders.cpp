// The folders of the running code, and whether a file exists, on Linux.
#include "Folders.h"

#include <cstddef>

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velLoader {

// Empty for a bare name: where such a file is depends on a search, not on the working folder.
std::string ParentFolder(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    return ParentFolder(std::string(path, static_cast<std::size_t>(length)));
}

std::string LibraryDirectoryOf(const void* address)
{
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return ParentFolder(info.dli_fname);
}

bool FileExists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace velLoader
