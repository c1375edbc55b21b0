// The output rule: an output is replaced in one step, with nothing left behind on failure, or
// written into a descriptor, FIFO or device as the data comes; which of the two is decided once,
// when it is opened.
#pragma once

#include <cstdio>
#include <string>

namespace velfx {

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
// hidden name is held from the start and removed on failure and on the signals that
// InstallInterruptCleanup (io/PendingNames.h) catches. Dropped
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
    std::string m_path;         // as the user gave it, for messages
    std::string m_target;       // the entry replaced: its folder as the kernel found it, and name
    std::string m_temporary;    // the new file's name before Commit; empty while it has none
    std::string m_placeholder;  // made empty through a dangling link; removed unless committed
    int m_fd = -1;
    bool m_ownsDescriptor = true;  // false for the caller's own descriptor
    std::FILE* m_stream = nullptr;
    bool m_direct = false;  // a FIFO, device or the caller's descriptor, written in place
    bool m_committed = false;

    // The steps of opening: the caller's descriptor `fd` written through where it stands; a
    // path that reaches nothing; one that reaches a file; the new version's file.
    void WriteThrough(int fd);
    int OpenMissing(const std::string& path, int error);
    void OpenExisting(const std::string& path, int file, bool made);
    void OpenNewVersion();
    void OpenHiddenName();
    bool CloseFile();
    void CopyInto(int error);
    // "cannot write NAME: REASON", the one failure every step of writing an output reports.
    [[noreturn]] void Fail(int error) const;
};

}  // namespace velfx
