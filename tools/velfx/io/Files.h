// Files as velfx reads and writes them: plain descriptors for raw streams, what a path or a
// descriptor refers to, and outputs replaced in one step, with nothing left behind on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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

// Raw streams use descriptors: stdio's buffer would only copy every frame once more.
// The Open functions throw Failure naming `path`.
int OpenForReading(const std::string& path);
void CloseDescriptor(int fd);
// Bytes read (0 at the end of the input), or -1 with errno set.
long ReadSome(int fd, void* buffer, std::size_t bytes);
// pread from `offset` until `bytes` have come, the file ends or a read fails: the bytes that
// came, or -1 (errno set) when a read failed before any did.
long ReadFully(int fd, unsigned char* buffer, std::size_t bytes, std::uint64_t offset);
// False with errno set when not all bytes could be written. A non-blocking descriptor is
// waited for (poll) when it is full, as a blocking one would be.
bool WriteAll(int fd, const void* buffer, std::size_t bytes);
// True when `error` is what a read from an empty non-blocking descriptor sets.
bool WouldBlock(int error);
// True when a read from `fd` would not block.
bool InputReady(int fd);
// Bytes from the read position of `fd` to the end of the regular file it reads; 0 for
// anything else (a pipe, a device), where no end is known.
unsigned long long BytesAhead(int fd);
// The size of the regular file `fd` reads; 0 for anything else.
unsigned long long FileBytes(int fd);
// Gives a pipe a buffer of up to the system's limit for unprivileged pipes (at most 8 MiB),
// so that frames cross it in few wake-ups; does nothing to anything else, or when refused.
void EnlargePipe(int fd);

// One thread waits for input while another can cut the wait short.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    // Blocks until `fd` can be read; false once Wake has been called.
    bool WaitReadable(int fd);
    void Wake();

private:
    int m_pipe[2];
};

// A stream that yields `prefix`, then the rest of `stream`: the first bytes of an input can
// be looked at and still reach a decoder that wants the whole file, also from a pipe.
// Closing the result closes `stream` when `closeStream`. Throws Failure naming `name`.
std::FILE* PrependBytes(std::FILE* stream, const unsigned char* prefix, std::size_t length,
                        bool closeStream, const std::string& name);

// Removes the unfinished outputs that have a name when a signal ends the process (HUP, INT,
// QUIT, PIPE, ALRM, TERM, USR1, USR2, VTALRM, PROF, XCPU, XFSZ; not those ignored at start),
// which then dies of the signal as it would have. Threads writing outputs at that moment make
// no new name; a step already under way is waited for.
void InstallInterruptCleanup();

// An output, opened the way the kernel opens `path`: links are followed by the kernel, so its
// protections hold (fs.protected_symlinks refuses a link planted in a sticky folder, as it
// refuses the shell's `>`), and what is replaced is the file the kernel reached. "-", and a name
// that reaches one of the caller's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or
// a link to one), is written through that descriptor as the data comes, from its current
// offset, honouring O_APPEND. A FIFO or device is written into, never replaced.
// Any other output is a new version of the file built aside and put in its place by Commit, so
// the file holds either its old content or the complete new one; an existing file keeps its
// permission bits, and one the user may not write is refused as opening it for writing would
// be. Other hard links to the old file keep the old content. Where the file cannot be replaced
// by a rename (a bind-mounted single file: EBUSY), Commit copies the finished bytes into it.
// Where the system allows (Linux's O_TMPFILE), the new file has no name until Commit: a new
// output is linked in under its own name, an existing one gets a hidden name beside it for
// the two calls that link and rename it, one such name in the process at a time. Elsewhere the
// hidden name is held from the start and removed on failure and on the signals above. Dropped
// without Commit, the new content is discarded.
class ReplacementFile {
public:
    // Throws Failure naming `path` and the reason when the file cannot be made or opened,
    // `path` is a folder, or the user may not write the existing file.
    explicit ReplacementFile(const std::string& path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    int Descriptor() const { return m_fd; }
    // "stdout" for "-", otherwise the path as given.
    const std::string& Name() const { return m_path; }
    // True when Commit puts a new file in place; false when the data goes out as it comes.
    bool Replaces() const { return !m_direct; }
    // A stdio stream over Descriptor(), made on first use.
    std::FILE* Stream();
    // Flushes, closes and puts the file in place; throws Failure naming `path` when any step
    // fails.
    void Commit();

private:
    std::string m_path;       // as the user gave it, for messages
    std::string m_target;     // the entry replaced: its folder as the kernel found it, and name
    std::string m_temporary;  // the new file's name before Commit; empty while it has none
    std::string m_placeholder;  // made empty through a dangling link; removed unless committed
    int m_fd = -1;
    bool m_ownsDescriptor = true;  // false for the caller's own descriptor
    std::FILE* m_stream = nullptr;
    bool m_direct = false;    // a FIFO, device or the caller's descriptor, written in place
    bool m_committed = false;

    bool CloseFile();
    void CopyInto(int error);
    // "cannot write NAME: REASON", the one failure every step of writing an output reports.
    [[noreturn]] void Fail(int error) const;
};

}  // namespace velfx
