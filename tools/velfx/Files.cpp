// velfx's files on POSIX systems (velfx is built where POSIX is): descriptors, identities,
// replacement in one step and the cleanup of an unfinished output on INT and TERM.
#include "Files.h"

#include "Errors.h"
#include "System.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velfx {

namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 100;
constexpr mode_t kPermissionBits = 0777;
// Reads and writes of whole frames go to the kernel in pieces of this size: a piece copied
// between a frame and the page cache stays in the processor's cache, and a measured 1080p
// stream spent less system time this way than with one call per frame.
constexpr std::size_t kTransferBytes = 1 << 20;

std::string Reason() { return LastErrorText(); }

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

std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` with every symbolic link at its end followed, so the file it names is the one
// replaced. A dangling link gives the path the link points to: the file is made there.
std::string FollowLinks(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            return current;
        const std::string next(target.data(), static_cast<std::size_t>(length));
        current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
    }
    errno = ELOOP;
    return std::string();
}

// The unfinished outputs with a name, for the signal handler: one slot per thread that
// writes outputs, as a batch writes images from several threads at once. Only the owning
// thread writes a slot; its flag is set after the name is complete and cleared before the
// name changes. A handler running while another thread renames may see a name half
// rewritten; every name it can see then still ends in this process's hidden prefix.
constexpr std::size_t kPendingSlots = 320;  // above velfx's largest --threads
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flags");

struct PendingSlot {
    std::atomic<bool> owned{false};
    std::atomic<int> set{0};
    char name[PATH_MAX + 1];
};
PendingSlot g_pending[kPendingSlots];

// The calling thread's slot, claimed at its first output and freed when the thread ends;
// null when every slot is taken, and the thread's outputs then go without cleanup.
class PendingSlotOwner {
public:
    ~PendingSlotOwner()
    {
        if (m_slot != nullptr)
            m_slot->owned.store(false);
    }
    PendingSlot* Slot()
    {
        for (std::size_t i = 0; m_slot == nullptr && i < kPendingSlots; ++i) {
            bool free = false;
            if (g_pending[i].owned.compare_exchange_strong(free, true))
                m_slot = &g_pending[i];
        }
        return m_slot;
    }

private:
    PendingSlot* m_slot = nullptr;
};
thread_local PendingSlotOwner t_pending;

void SetPending(const std::string& name)
{
    PendingSlot* slot = t_pending.Slot();
    if (slot == nullptr)
        return;
    slot->set.store(0);
    if (name.empty() || name.size() > PATH_MAX)
        return;
    std::memcpy(slot->name, name.c_str(), name.size() + 1);
    slot->set.store(1);
}

void ClearPending()
{
    if (PendingSlot* slot = t_pending.Slot())
        slot->set.store(0);
}

extern "C" void RemovePendingAndDie(int signal)
{
    for (PendingSlot& slot : g_pending)
        if (slot.set.load())
            unlink(slot.name);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A hidden name beside `target` that does not exist yet, short enough for any folder in
// which `target` itself fits.
std::string FreshNameBeside(const std::string& target, unsigned attempt)
{
    return FolderOf(target) + "/.velfx-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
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

}  // namespace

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

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode &&
           !a.characterDevice;
}

int OpenForReading(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure("cannot read " + path + ": " + Reason());
    return fd;
}

int OpenForWriting(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Failure("cannot write " + path + ": " + Reason());
    return fd;
}

void CloseDescriptor(int fd) { close(fd); }

long ReadSome(int fd, void* buffer, std::size_t bytes)
{
    for (;;) {
        const ssize_t got = read(fd, buffer, std::min(bytes, kTransferBytes));
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

bool WriteAll(int fd, const void* buffer, std::size_t bytes)
{
    const unsigned char* next = static_cast<const unsigned char*>(buffer);
    while (bytes > 0) {
        const ssize_t put = write(fd, next, std::min(bytes, kTransferBytes));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += put;
        bytes -= static_cast<std::size_t>(put);
    }
    return true;
}

bool InputReady(int fd)
{
    pollfd wait = {fd, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
}

unsigned long long BytesAhead(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || position >= info.st_size)
        return 0;
    return static_cast<unsigned long long>(info.st_size - position);
}

Wakeup::Wakeup()
{
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Failure("cannot make a pipe: " + Reason());
}

Wakeup::~Wakeup()
{
    close(m_pipe[0]);
    close(m_pipe[1]);
}

bool Wakeup::WaitReadable(int fd)
{
    pollfd waits[2] = {{m_pipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (waits[0].revents != 0)
            return false;
        // Errors and hang-ups included: the read that follows reports them.
        return true;
    }
}

void Wakeup::Wake()
{
    const char byte = 1;
    // Full means a wake is already pending, which is all that is needed.
    [[maybe_unused]] const ssize_t put = write(m_pipe[1], &byte, 1);
}

namespace {

struct Prepended {
    std::FILE* stream;
    std::vector<unsigned char> prefix;
    std::size_t next = 0;
    bool closeStream;
};

ssize_t ReadPrepended(void* cookie, char* buffer, std::size_t size)
{
    Prepended& source = *static_cast<Prepended*>(cookie);
    if (source.next < source.prefix.size()) {
        const std::size_t count = std::min(size, source.prefix.size() - source.next);
        std::memcpy(buffer, source.prefix.data() + source.next, count);
        source.next += count;
        return static_cast<ssize_t>(count);
    }
    const std::size_t got = std::fread(buffer, 1, size, source.stream);
    if (got == 0 && std::ferror(source.stream))
        return -1;
    return static_cast<ssize_t>(got);
}

int ClosePrepended(void* cookie)
{
    Prepended* source = static_cast<Prepended*>(cookie);
    const int result = source->closeStream ? std::fclose(source->stream) : 0;
    delete source;
    return result;
}

}  // namespace

std::FILE* PrependBytes(std::FILE* stream, const unsigned char* prefix, std::size_t length,
                        bool closeStream, const std::string& name)
{
    Prepended* source =
        new Prepended{stream, std::vector<unsigned char>(prefix, prefix + length), 0, closeStream};
    cookie_io_functions_t functions = {};
    functions.read = &ReadPrepended;
    functions.close = &ClosePrepended;
    std::FILE* result = fopencookie(source, "rb", functions);
    if (result == nullptr) {
        const std::string reason = Reason();
        delete source;
        throw Failure("cannot read " + name + ": " + reason);
    }
    return result;
}

void InstallInterruptCleanup()
{
    struct sigaction action = {};
    action.sa_handler = &RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction old = {};
        // A signal ignored by whoever started velfx stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

ReplacementFile::ReplacementFile(const std::string& path) : m_path(path)
{
    m_target = FollowLinks(path);
    if (m_target.empty())
        throw Failure("cannot write " + path + ": " + Reason());
    struct stat old;
    const bool replacing = stat(m_target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode))
        throw Failure("cannot write " + path + ": " + std::strerror(EISDIR));

    m_fd = OpenUnnamed(FolderOf(m_target));
    if (m_fd < 0 && !UnnamedUnsupported(errno))
        throw Failure("cannot write " + path + ": " + Reason());
    if (m_fd < 0) {
        for (unsigned attempt = 0; attempt < kNameAttempts && m_fd < 0; ++attempt) {
            m_temporary = FreshNameBeside(m_target, attempt);
            SetPending(m_temporary);
            m_fd = open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0) {
            const std::string reason = Reason();
            ClearPending();
            throw Failure("cannot write " + path + ": " + reason);
        }
    }
    if (replacing)
        fchmod(m_fd, old.st_mode & kPermissionBits);
}

std::FILE* ReplacementFile::Stream()
{
    if (m_stream == nullptr) {
        m_stream = fdopen(m_fd, "wb");
        if (m_stream == nullptr)
            throw Failure("cannot write " + m_path + ": " + Reason());
    }
    return m_stream;
}

void ReplacementFile::Commit()
{
    auto fail = [&](const std::string& reason) {
        throw Failure("cannot write " + m_path + ": " + reason);
    };
    if (m_stream != nullptr && (std::fflush(m_stream) != 0 || std::ferror(m_stream)))
        fail(Reason());
    if (m_temporary.empty()) {
        // Give the unnamed file a hidden name beside its target, then rename it over.
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
            const std::string name = FreshNameBeside(m_target, attempt);
            SetPending(name);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_temporary = name;
                break;
            }
            if (errno != EEXIST) {
                const std::string reason = Reason();
                ClearPending();
                fail(reason);
            }
        }
        if (m_temporary.empty()) {
            ClearPending();
            fail(std::strerror(EEXIST));
        }
    }
    const int closed = m_stream != nullptr ? std::fclose(m_stream) : close(m_fd);
    m_stream = nullptr;
    m_fd = -1;
    if (closed != 0)
        fail(Reason());
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        fail(Reason());
    ClearPending();
    m_temporary.clear();
    m_committed = true;
}

ReplacementFile::~ReplacementFile()
{
    if (m_stream != nullptr)
        std::fclose(m_stream);
    else if (m_fd >= 0)
        close(m_fd);
    if (!m_committed && !m_temporary.empty()) {
        unlink(m_temporary.c_str());
        ClearPending();
    }
}

}  // namespace velfx
