// Plain descriptors, as velfx reads and writes raw streams through them: stdio's buffer would
// only copy every frame once more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velfx {

// Reads and writes of whole frames go to the kernel in pieces of this size: a piece copied
// between a frame and the page cache stays in the processor's cache, and a measured 1080p
// stream spent less system time this way than with one call per frame.
constexpr std::size_t kTransferBytes = 1 << 20;

// Throws Failure naming `path`.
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

}  // namespace velfx
