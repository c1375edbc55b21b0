// ReplacementFile on POSIX systems: the kernel's own lookup opens the output, an unnamed file
// (O_TMPFILE) or a hidden name beside it holds the new content, and a link or rename puts it in
// place.
#include "io/ReplacementFile.h"

#include "common/ErrorText.h"
#include "io/Descriptors.h"
#include "io/Failure.h"
#include "io/FileIdentity.h"
#include "io/PendingNames.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velfx {

namespace {

// Each attempt is a fresh random name, so only a folder that refuses every name runs out.
constexpr int kNameAttempts = 1000;
constexpr const char* kHiddenPrefix = ".velfx-";
constexpr mode_t kPermissionBits = 0777;

std::mutex g_swapMutex;  // held from linking a nameless file under a hidden name to its rename

// A hidden name beside `target` that no other process or machine will pick: the process id
// and 64 random bits, short enough for any folder in which `target` itself fits.
std::string FreshNameBeside(const std::string& target)
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
        random = static_cast<std::uint64_t>(
                     std::chrono::steady_clock::now().time_since_epoch().count()) *
                 0x9E3779B97F4A7C15ull;
    random ^= counter.fetch_add(1) * 0xD1B54A32D192ED03ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random));
    return FolderOf(target) + "/" + kHiddenPrefix + std::to_string(getpid()) + "-" + text;
}

// An unnamed file in `folder` (Linux's O_TMPFILE), linked in at Commit through /proc; -1
// where either is missing.
int OpenUnnamed(const std::string& folder)
{
#if defined(O_TMPFILE)
    if (access("/proc/self/fd", X_OK) != 0)
        return -1;
    return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool UnnamedUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// A descriptor closed when it goes out of scope.
class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int fd) : m_fd(fd) {}
    ~ScopedDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    int Get() const { return m_fd; }
    void Release() { m_fd = -1; }
    void Reset(int fd)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

std::string ProcName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// The name under which the regular file `reached` (opened from `path`, links followed by the
// kernel) sits in its folder: `path` itself when its last part is no link, otherwise the name
// the kernel gives the descriptor, or where /proc is missing the links read here. Each is
// checked to be that very file; empty with errno set when none is, or the file has no name.
std::string EntryOf(const std::string& path, int reached, const struct stat& file)
{
    struct stat entry;
    if (lstat(path.c_str(), &entry) == 0 && !S_ISLNK(entry.st_mode)) {
        if (SameInode(entry, file))
            return path;
        errno = EAGAIN;  // replaced since it was opened
        return std::string();
    }
    if (file.st_nlink == 0) {
        errno = ENOENT;
        return std::string();
    }
    std::string name;
    char target[PATH_MAX + 1];
    const ssize_t length = readlink(ProcName(reached).c_str(), target, PATH_MAX);
    if (length > 0 && target[0] == '/')
        name.assign(target, static_cast<std::size_t>(length));
    else
        name = FollowLinks(path);
    if (name.empty())
        return name;
    if (lstat(name.c_str(), &entry) != 0)
        return std::string();
    if (!S_ISREG(entry.st_mode) || !SameInode(entry, file)) {
        errno = EAGAIN;  // replaced since it was opened
        return std::string();
    }
    return name;
}

// A descriptor for the FIFO or device `file` that `path` reached, opened for writing; -1 with
// errno set when it cannot be.
int OpenInPlace(const std::string& path, int file, const struct stat& old)
{
    int fd = open(ProcName(file).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {  // no /proc: the name again, checked
        fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat again;
        if (fd >= 0 && (fstat(fd, &again) != 0 || !SameInode(again, old))) {
            close(fd);
            fd = -1;
            errno = EAGAIN;
        }
    }
    return fd;
}

}  // namespace

[[noreturn]] void ReplacementFile::Fail(int error) const
{
    throw Failure("cannot write " + m_path + ": " + std::strerror(error));
}

ReplacementFile::ReplacementFile(const std::string& path) : m_path(path == "-" ? "stdout" : path)
{
    if (path == "-") {
        WriteThrough(1);
        return;
    }
    // The kernel follows the links, with its protections: a link it would not follow for the
    // shell's `>` is refused here the same way.
    ScopedDescriptor reached(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (reached.Get() >= 0) {
        OpenExisting(path, reached.Get(), false);
        return;
    }
    ScopedDescriptor made(OpenMissing(path, errno));
    if (made.Get() >= 0)
        OpenExisting(path, made.Get(), true);
    else
        OpenNewVersion();
}

void ReplacementFile::WriteThrough(int fd)
{
    m_fd = fd;
    m_ownsDescriptor = false;
    m_direct = true;
}

// `path` reached nothing, the kernel said with `error`. Returns the file made through a
// dangling link, or -1 when `path` is a new name, which becomes the target.
int ReplacementFile::OpenMissing(const std::string& path, int error)
{
    if (error != ENOENT)
        Fail(error);
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A dangling link: the kernel makes the file it leads to, as `>` would, and the
        // new version replaces that empty file.
        const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (made < 0)
            Fail(errno);
        return made;
    }
    if (!path.empty() && path.back() == '/')
        Fail(EISDIR);
    m_target = path;  // a new name; the kernel follows any links in its folder
    return -1;
}

// `file` is what `path` reached (`made` when it was made through a dangling link just now):
// the caller's own descriptor, a FIFO or device, or a regular file to replace.
void ReplacementFile::OpenExisting(const std::string& path, int file, bool made)
{
    struct stat old;
    if (fstat(file, &old) != 0)
        Fail(errno);
    if (S_ISDIR(old.st_mode))
        Fail(EISDIR);
    // The caller's own descriptor: written through, where it stands.
    const int own = OwnDescriptorFor(path, old);
    if (own >= 0 && own != file) {
        WriteThrough(own);
        return;
    }
    if (!S_ISREG(old.st_mode)) {
        // A FIFO or a device takes the data as it comes; a file put in its place would
        // only hide it from its readers (or, for /dev/null, from the whole system).
        m_fd = OpenInPlace(path, file, old);
        if (m_fd < 0)
            Fail(errno);
        m_direct = true;
        return;
    }
    m_target = EntryOf(path, file, old);
    if (m_target.empty())
        Fail(errno);
    if (made)
        m_placeholder = m_target;
    // Replacing a file the user may not write would be a way around its permissions.
    if (faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)
        Fail(errno);
    OpenNewVersion();
    fchmod(m_fd, old.st_mode & kPermissionBits);
}

// The file that will hold the new content beside the target: unnamed where the system allows,
// otherwise under a fresh hidden name.
void ReplacementFile::OpenNewVersion()
{
    m_fd = OpenUnnamed(FolderOf(m_target));
    if (m_fd < 0 && !UnnamedUnsupported(errno))
        Fail(errno);
    if (m_fd < 0)
        OpenHiddenName();
}

void ReplacementFile::OpenHiddenName()
{
    for (int attempt = 0; attempt < kNameAttempts && m_fd < 0; ++attempt) {
        m_temporary = FreshNameBeside(m_target);
        BeginNaming(m_temporary);
        m_fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int error = errno;
        EndNaming(m_fd >= 0);
        if (m_fd < 0 && error != EEXIST) {
            m_temporary.clear();
            Fail(error);
        }
    }
    if (m_fd < 0) {
        m_temporary.clear();
        Fail(EEXIST);
    }
}

std::FILE* ReplacementFile::Stream()
{
    if (m_stream == nullptr) {
        // The caller's descriptor stays open for the caller: the stream gets a copy of it,
        // which shares its offset.
        const int fd = m_ownsDescriptor ? m_fd : fcntl(m_fd, F_DUPFD_CLOEXEC, 3);
        m_stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (m_stream == nullptr) {
            const std::string reason = velProcess::LastErrorText();
            if (fd >= 0 && fd != m_fd)
                close(fd);
            throw Failure("cannot write " + m_path + ": " + reason);
        }
    }
    return m_stream;
}

bool ReplacementFile::CloseFile()
{
    bool closed = true;
    if (m_stream != nullptr)
        closed = std::fclose(m_stream) == 0;
    else if (m_ownsDescriptor && m_fd >= 0)
        closed = close(m_fd) == 0;
    m_stream = nullptr;
    m_fd = -1;
    return closed;
}

// The rename that would replace the target was refused with `error`; a target that is a
// mount point of its own (a bind-mounted single file) gets the finished bytes copied into it
// instead, which is not one step: a crash mid-copy leaves it partial.
void ReplacementFile::CopyInto(int error)
{
    if (error != EBUSY)
        Fail(error);
    ScopedDescriptor from(open(m_temporary.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.Get() < 0)
        Fail(errno);
    ScopedDescriptor to(open(m_target.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (to.Get() < 0)
        Fail(errno);
    std::vector<unsigned char> buffer(kTransferBytes);
    for (;;) {
        const long got = ReadSome(from.Get(), buffer.data(), buffer.size());
        if (got < 0)
            Fail(errno);
        if (got == 0)
            break;
        if (!WriteAll(to.Get(), buffer.data(), static_cast<std::size_t>(got)))
            Fail(errno);
    }
    if (close(to.Get()) != 0) {
        to.Release();
        Fail(errno);
    }
    to.Release();
    BeginNaming(m_temporary);
    unlink(m_temporary.c_str());
    EndNaming(false);
}

void ReplacementFile::Commit()
{
    if (m_stream != nullptr && (std::fflush(m_stream) != 0 || std::ferror(m_stream)))
        Fail(errno);
    if (m_direct) {
        if (!CloseFile())
            Fail(errno);
        m_committed = true;
        return;
    }
    std::unique_lock<std::mutex> swap(g_swapMutex, std::defer_lock);
    if (m_temporary.empty()) {
        // The unnamed file goes straight in under the target's name when there is none yet,
        // and so never has any other. Otherwise it gets a hidden name beside the target, for
        // the moment of renaming it over.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_committed = true;
            if (!CloseFile())
                Fail(errno);
            return;
        }
        if (errno != EEXIST)
            Fail(errno);
        // One such name in the process at a time: the threads of a batch would otherwise queue
        // for the folder between link and rename, each with its name showing meanwhile.
        swap.lock();
        std::string name;
        for (int attempt = 0; attempt < kNameAttempts && m_temporary.empty(); ++attempt) {
            name = FreshNameBeside(m_target);
            BeginNaming(name);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_temporary = name;
                // Straight on to the rename: the name lives for these two calls only.
                break;
            }
            const int error = errno;
            EndNaming(false);
            if (error != EEXIST)
                Fail(error);
        }
        if (m_temporary.empty())
            Fail(EEXIST);
    } else {
        if (!CloseFile()) {
            const int error = errno;
            Fail(error);
        }
        BeginNaming(m_temporary);
    }
    const bool renamed = std::rename(m_temporary.c_str(), m_target.c_str()) == 0;
    const int error = errno;
    EndNaming(!renamed);
    if (!renamed)
        CopyInto(error);
    m_temporary.clear();
    m_committed = true;
    if (m_fd >= 0 && !CloseFile())
        Fail(errno);
}

ReplacementFile::~ReplacementFile()
{
    if (m_stream != nullptr || m_fd >= 0)
        CloseFile();
    if (!m_committed && !m_temporary.empty()) {
        BeginNaming(m_temporary);
        unlink(m_temporary.c_str());
        EndNaming(false);
    }
    // The empty file made through a dangling link goes too, if nothing has replaced it.
    struct stat placeholder;
    if (!m_committed && !m_placeholder.empty() && lstat(m_placeholder.c_str(), &placeholder) == 0 &&
        S_ISREG(placeholder.st_mode) && placeholder.st_size == 0)
        unlink(m_placeholder.c_str());
}

}  // namespace velfx
