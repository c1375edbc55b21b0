// velfx's files on POSIX systems (velfx is built where POSIX is): descriptors, identities,
// replacement in one step and the cleanup of an unfinished output on INT and TERM.
#include "io/Files.h"

#include "io/Failure.h"
#include "loader/System.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velfx {

namespace {

constexpr int kMaxLinkHops = 40;
// Each attempt is a fresh random name, so only a folder that refuses every name runs out.
constexpr int kNameAttempts = 1000;
constexpr const char* kHiddenPrefix = ".velfx-";
constexpr mode_t kPermissionBits = 0777;
// Reads and writes of whole frames go to the kernel in pieces of this size: a piece copied
// between a frame and the page cache stays in the processor's cache, and a measured 1080p
// stream spent less system time this way than with one call per frame.
constexpr std::size_t kTransferBytes = 1 << 20;
// A pipe between velfx and its neighbours holds 64 KiB unless enlarged: a 1080p frame then
// crosses it in 127 wake-ups of both sides, one of them every half millisecond.
constexpr long kDefaultPipeLimit = 1 << 20;  // Linux's default for an unprivileged user
constexpr long kLargestPipe = 8 << 20;

std::string Reason() { return velLoader::LastErrorText(); }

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

// The folder of `path`, the working folder for a bare name: where a new name beside it goes.
std::string FolderOf(const std::string& path)
{
    const std::string folder = velLoader::ParentFolder(path);
    return folder.empty() ? "." : folder;
}

// The unfinished outputs with a name, for the signal handler: one slot per thread that
// writes outputs, as a batch writes images from several threads at once. Only the owning
// thread changes its slot, in this order: the name, then the phase. While a slot is Busy its
// name may appear or vanish at any moment (a link, a create or a rename is under way), so the
// handler waits for it to settle; Named means the file exists under that name.
constexpr std::size_t kPendingSlots = 320;  // above velfx's largest --threads
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the slots");

enum Phase : int { kIdle = 0, kBusy = 1, kNamed = 2 };

struct PendingSlot {
    std::atomic<bool> owned{false};
    std::atomic<pid_t> thread{0};
    std::atomic<int> phase{kIdle};
    char name[PATH_MAX + 1];
};
PendingSlot g_pending[kPendingSlots];
// Set once by the first handler to run; from then on no thread makes a new name.
std::atomic<bool> g_dying{false};

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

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
            if (g_pending[i].owned.compare_exchange_strong(free, true)) {
                g_pending[i].thread.store(ThisThread());
                m_slot = &g_pending[i];
            }
        }
        return m_slot;
    }

private:
    PendingSlot* m_slot = nullptr;
};
thread_local PendingSlotOwner t_pending;

// A signal is ending the process: the thread waits for the handler to end it, rather than
// make a name the handler could no longer see.
[[noreturn]] void AwaitTheEnd()
{
    for (;;)
        pause();
}

// Before a step that makes, moves or removes the hidden name `name`.
void BeginNaming(const std::string& name)
{
    PendingSlot* slot = t_pending.Slot();
    if (slot == nullptr || name.size() > PATH_MAX)
        return;
    // A step may start from a name that exists already (a rename, an unlink): the slot then
    // holds that very name, Named, and keeps it.
    const int before = slot->phase.load();
    if (before != kNamed || std::strcmp(slot->name, name.c_str()) != 0)
        std::memcpy(slot->name, name.c_str(), name.size() + 1);
    slot->phase.store(kBusy);
    // Paired with the handler, which sets g_dying before it looks at the phases: either it
    // sees this slot busy and waits, or this thread sees the flag and makes nothing. The step
    // is then not taken, so the name stands as it stood, for the handler to remove.
    if (g_dying.load()) {
        slot->phase.store(before);
        AwaitTheEnd();
    }
}

// After that step: the name now exists (`exists`) or not.
void EndNaming(bool exists)
{
    if (PendingSlot* slot = t_pending.Slot())
        slot->phase.store(exists ? kNamed : kIdle);
}

std::mutex g_swapMutex;  // held from linking a nameless file under a hidden name to its rename

constexpr int kSettleWaits = 2000;  // of 1 ms: a link or rename that hangs longer is given up

extern "C" void RemovePendingAndDie(int signal)
{
    const pid_t self = ThisThread();
    if (g_dying.exchange(true)) {
        // Another thread is cleaning up and will end the process; this thread's own name is
        // left to it, settled as it stands.
        for (PendingSlot& slot : g_pending)
            if (slot.owned.load() && slot.thread.load() == self && slot.phase.load() == kBusy)
                slot.phase.store(kNamed);
        AwaitTheEnd();
    }
    for (PendingSlot& slot : g_pending) {
        if (!slot.owned.load())
            continue;
        // This thread's own step was cut short and will not go on: its name goes as it is.
        if (slot.thread.load() != self)
            for (int wait = 0; slot.phase.load() == kBusy && wait < kSettleWaits; ++wait)
                poll(nullptr, 0, 1);
        if (slot.phase.load() != kIdle)
            unlink(slot.name);
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Blocked until this handler returns; then it ends the process as it would have.
    raise(signal);
}

// A hidden name beside `target` that no other process or machine will pick: the process id
// and 64 random bits, short enough for any folder in which `target` itself fits.
std::string FreshNameBeside(const std::string& target)
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random))
        random = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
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

bool SameInode(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

// The caller's descriptor that `path` names, when it is the very `file` the name reaches; or -1.
int OwnDescriptorFor(const std::string& path, const struct stat& file)
{
    const int own = DescriptorNamedBy(path);
    struct stat described;
    return own >= 0 && fstat(own, &described) == 0 && SameInode(described, file) ? own : -1;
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

}  // namespace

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
            problem = target.empty()         ? link + ", which leads round in a loop"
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

void CloseDescriptor(int fd) { close(fd); }

long ReadSome(int fd, void* buffer, std::size_t bytes)
{
    for (;;) {
        const ssize_t got = read(fd, buffer, std::min(bytes, kTransferBytes));
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

long ReadFully(int fd, unsigned char* buffer, std::size_t bytes, std::uint64_t offset)
{
    std::size_t have = 0;
    while (have < bytes) {
        const ssize_t got = pread(fd, buffer + have, std::min(bytes - have, kTransferBytes),
                                  static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return have > 0 ? static_cast<long>(have) : -1;
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    return static_cast<long>(have);
}

bool WriteAll(int fd, const void* buffer, std::size_t bytes)
{
    const unsigned char* next = static_cast<const unsigned char*>(buffer);
    while (bytes > 0) {
        const ssize_t put = write(fd, next, std::min(bytes, kTransferBytes));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // Whoever handed us the descriptor may have made it non-blocking, and it is
            // theirs too, so it stays so: wait until the reader makes room. A reader that
            // has gone makes the next write fail with EPIPE.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd wait = {fd, POLLOUT, 0};
                if (poll(&wait, 1, -1) < 0 && errno != EINTR)
                    return false;
                continue;
            }
            return false;
        }
        next += put;
        bytes -= static_cast<std::size_t>(put);
    }
    return true;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void EnlargePipe(int fd)
{
#if defined(F_SETPIPE_SZ)
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    long limit = kDefaultPipeLimit;
    if (std::FILE* file = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        if (std::fscanf(file, "%ld", &limit) != 1)
            limit = kDefaultPipeLimit;
        std::fclose(file);
    }
    // Root may go past the system's limit; the pipe is shared with the process at its other
    // end, and a few MiB already carry every frame in a few wake-ups.
    limit = std::min(limit, kLargestPipe);
    const int now = fcntl(fd, F_GETPIPE_SZ);
    // Refused when this user's pipes already hold all the memory they may: a smaller size
    // may still be granted, and the pipe works as it is in any case.
    for (long size = limit; now >= 0 && size > now; size /= 2)
        if (fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0)
            return;
#else
    (void)fd;
#endif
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

unsigned long long FileBytes(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<unsigned long long>(info.st_size);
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
    // Every signal that ends a process by default and can be caught: a dropped ssh session
    // sends HUP, a closed pipe PIPE, a batch system's time limit XCPU or TERM.
    static const int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM,
                                   SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
    struct sigaction action = {};
    action.sa_handler = &RemovePendingAndDie;
    // One handler at a time per thread: a second signal waits until the first has cleaned up.
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : kSignals) {
        struct sigaction old = {};
        // A signal ignored by whoever started velfx stays ignored.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

[[noreturn]] void ReplacementFile::Fail(int error) const
{
    throw Failure("cannot write " + m_path + ": " + std::strerror(error));
}

ReplacementFile::ReplacementFile(const std::string& path)
    : m_path(path == "-" ? "stdout" : path)
{
    if (path == "-") {
        m_fd = 1;
        m_ownsDescriptor = false;
        m_direct = true;
        return;
    }
    // The kernel follows the links, with its protections: a link it would not follow for the
    // shell's `>` is refused here the same way.
    ScopedDescriptor reached(open(path.c_str(), O_PATH | O_CLOEXEC));
    ScopedDescriptor made(-1);
    struct stat old;
    bool exists = reached.Get() >= 0;
    if (!exists) {
        if (errno != ENOENT)
            Fail(errno);
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // A dangling link: the kernel makes the file it leads to, as `>` would, and the
            // new version replaces that empty file.
            made.Reset(open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
            if (made.Get() < 0)
                Fail(errno);
            exists = true;
        } else if (!path.empty() && path.back() == '/') {
            Fail(EISDIR);
        } else {
            m_target = path;  // a new name; the kernel follows any links in its folder
        }
    }
    const int file = made.Get() >= 0 ? made.Get() : reached.Get();
    if (exists) {
        if (fstat(file, &old) != 0)
            Fail(errno);
        if (S_ISDIR(old.st_mode))
            Fail(EISDIR);
        // The caller's own descriptor: written through, where it stands.
        const int own = OwnDescriptorFor(path, old);
        if (own >= 0 && own != file) {
            m_fd = own;
            m_ownsDescriptor = false;
            m_direct = true;
            return;
        }
        if (!S_ISREG(old.st_mode)) {
            // A FIFO or a device takes the data as it comes; a file put in its place would
            // only hide it from its readers (or, for /dev/null, from the whole system).
            m_fd = open(ProcName(file).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (m_fd < 0 && errno == ENOENT) {  // no /proc: the name again, checked
                m_fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                struct stat again;
                if (m_fd >= 0 && (fstat(m_fd, &again) != 0 || !SameInode(again, old))) {
                    close(m_fd);
                    m_fd = -1;
                    errno = EAGAIN;
                }
            }
            if (m_fd < 0)
                Fail(errno);
            m_direct = true;
            return;
        }
        m_target = EntryOf(path, file, old);
        if (m_target.empty())
            Fail(errno);
        if (made.Get() >= 0)
            m_placeholder = m_target;
        // Replacing a file the user may not write would be a way around its permissions.
        if (faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)
            Fail(errno);
    }

    m_fd = OpenUnnamed(FolderOf(m_target));
    if (m_fd < 0 && !UnnamedUnsupported(errno))
        Fail(errno);
    if (m_fd < 0) {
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
    if (exists)
        fchmod(m_fd, old.st_mode & kPermissionBits);
}

std::FILE* ReplacementFile::Stream()
{
    if (m_stream == nullptr) {
        // The caller's descriptor stays open for the caller: the stream gets a copy of it,
        // which shares its offset.
        const int fd = m_ownsDescriptor ? m_fd : fcntl(m_fd, F_DUPFD_CLOEXEC, 3);
        m_stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (m_stream == nullptr) {
            const std::string reason = Reason();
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
