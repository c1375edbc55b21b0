// What a path or a descriptor refers to, links followed as the kernel or as velfx reads them,
// and folders made.
#pragma once

#include <string>

#include <sys/stat.h>

namespace velfx {

// What a path or an open descriptor refers to, as far as velfx cares.
struct FileIdentity {
    bool exists = false;
    bool regular = false;
    bool directory = false;
    bool characterDevice = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};
// Follows symbolic links; `exists` is false when nothing is there.
FileIdentity IdentifyPath(const std::string& path);
// `path` with every symbolic link at its end followed, as read here rather than by the kernel:
// for messages, and for comparing names, never for choosing what to write. A dangling link
// gives the path it points to. Empty, with errno set, when the links go round in a loop.
std::string FollowLinks(const std::string& path);
FileIdentity IdentifyDescriptor(int fd);
// True for "-" and for a name the kernel takes to a FIFO, a device, a socket or one of this
// process's descriptors (/dev/stdout and the like): an output written as the data comes.
bool WrittenAsItComes(const std::string& path);
// One device and inode that is not a character device: a terminal or /dev/null given as
// both ends loses nothing, anything else would be read while it is overwritten.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Makes `dir` and its missing parents; throws Failure naming `dir` and what is in the way,
// also when the name is a file or a dangling symbolic link.
void MakeFolders(const std::string& dir);

// The folder of `path`, the working folder for a bare name: where a new name beside it goes.
std::string FolderOf(const std::string& path);
// One device and inode.
bool SameInode(const struct stat& a, const struct stat& b);
// The caller's descriptor that `path` names (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/thread-self/fd/N, /proc/PID/fd/N for velfx's own PID, or a link that
// leads to one of those names), when it is the very `file` the name reaches; or -1.
int OwnDescriptorFor(const std::string& path, const struct stat& file);

}  // namespace velfx
