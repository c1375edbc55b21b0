// File identities on POSIX systems: stat's device and inode, links read one hop at a time,
// the names of this process's own descriptors, and folders with what is in their way.
#include "io/FileIdentity.h"

#include "io/Failure.h"
#include "loader/Folders.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <limits.h>
#include <unistd.h>

namespace velfx {

namespace {

constexpr int kMaxLinkHops = 40;

FileIdentity FromStat(const struct stat& info)
{
    FileIdentity identity;
    identity.exists = true;
    identity.regular = S_ISREG(info.st_mode);
    identity.directory = S_ISDIR(info.st_mode);
    identity.characterDevice = S_ISCHR(info.st_mode);
    identity.device = static_cast<unsigned long long>(info.st_dev);
    identity.inode = static_cast<unsigned long long>(info.st_ino);
    return identity;
}

// The number N in "<prefix>N", or -1.
int NumberAfter(const std::string& text, const std::string& prefix)
{
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return -1;
    long number = 0;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || number > INT_MAX / 10)
            return -1;
        number = number * 10 + (text[i] - '0');
    }
    return number <= INT_MAX ? static_cast<int>(number) : -1;
}

// The descriptor of this process that `path` names (/dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N for velfx's own PID, or a
// link that leads to one of those names), or -1. Only a hint: the kernel's own lookup decides
// what the name reaches, and the caller checks that it is the same file as the descriptor.
int DescriptorNamedBy(const std::string& path)
{
    static const char* const kStandard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                    "/proc/" + std::to_string(getpid()) + "/fd/"};
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        for (int fd = 0; fd < 3; ++fd)
            if (current == kStandard[fd])
                return fd;
        for (const std::string& prefix : prefixes)
            if (const int fd = NumberAfter(current, prefix); fd >= 0)
                return fd;
        char target[PATH_MAX + 1];
        const ssize_t length = readlink(current.c_str(), target, PATH_MAX);
        if (length <= 0)
            return -1;
        const std::string next(target, static_cast<std::size_t>(length));
        current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
    }
    return -1;
}

}  // namespace

std::string FolderOf(const std::string& path)
{
    const std::string folder = velLoader::ParentFolder(path);
    return folder.empty() ? "." : folder;
}

bool SameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int OwnDescriptorFor(const std::string& path, const struct stat& file)
{
    const int own = DescriptorNamedBy(path);
    struct stat described;
    return own >= 0 && fstat(own, &described) == 0 && SameInode(described, file) ? own : -1;
}

std::string FollowLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::vector<char> target(
            static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return current;
        const std::string next(target.data(), static_cast<std::size_t>(length));
        current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
    }
    errno = ELOOP;
    return std::string();
}

void MakeFolders(const std::string& dir)
{
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (!error)
        return;
    // "File exists" would not say which file, nor that it is the folder's own name.
    std::string problem = error.message();
    struct stat info;
    if (lstat(dir.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            std::error_code ignored;
            const std::string link =
                "it is a symbolic link to " + std::filesystem::read_symlink(dir, ignored).string();
            const std::string target = FollowLinks(dir);
            problem = target.empty()                   ? link + ", which leads round in a loop"
                      : !velLoader::FileExists(target) ? link + ", which does not exist"
                                                       : link + ", which is not a folder";
        } else if (!S_ISDIR(info.st_mode)) {
            problem = "a file of that name exists, and it is not a folder";
        }
    }
    throw Failure("cannot create folder " + dir + ": " + problem);
}

FileIdentity IdentifyPath(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return FileIdentity();
    return FromStat(info);
}

FileIdentity IdentifyDescriptor(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return FileIdentity();
    return FromStat(info);
}

bool WrittenAsItComes(const std::string& path)
{
    if (path == "-")
        return true;
    struct stat file;
    if (stat(path.c_str(), &file) != 0 || S_ISDIR(file.st_mode))
        return false;
    if (!S_ISREG(file.st_mode))
        return true;
    return OwnDescriptorFor(path, file) >= 0;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode && !a.characterDevice;
}

}  // namespace velfx
