// Descriptors on POSIX systems: reads and writes in pieces, retried when a signal cuts them
// short, and pipes enlarged.
#include "io/Descriptors.h"

#include "common/ErrorText.h"
#include "io/Failure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velfx {

namespace {

// A pipe between velfx and its neighbours holds 64 KiB unless enlarged: a 1080p frame then
// crosses it in 127 wake-ups of both sides, one of them every half millisecond.
constexpr long kDefaultPipeLimit = 1 << 20;  // Linux's default for an unprivileged user
constexpr long kLargestPipe = 8 << 20;

}  // namespace

int OpenForReading(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure("cannot read " + path + ": " + velProcess::LastErrorText());
    return fd;
}

void CloseDescriptor(int fd)
{
    close(fd);
}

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

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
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
            if (WouldBlock(errno)) {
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

}  // namespace velfx
