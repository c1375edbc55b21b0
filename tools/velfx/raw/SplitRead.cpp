#include "raw/SplitRead.h"

#include "io/Descriptors.h"

#include <cerrno>

namespace velfx {

SplitReader::SplitReader() : m_thread(&SplitReader::Help, this) {}

SplitReader::~SplitReader()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_go.notify_one();
    m_thread.join();
}

long SplitReader::ReadAt(int fd, unsigned char* buffer, std::size_t bytes, std::uint64_t offset)
{
    // Halves on a page boundary, so that neither copy shares a page with the other.
    const std::size_t first = bytes / 2 / 4096 * 4096;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = fd;
        m_buffer = buffer + first;
        m_bytes = bytes - first;
        m_offset = offset + first;
        m_asked = true;
        m_answered = false;
    }
    m_go.notify_one();
    const long got = ReadFully(fd, buffer, first, offset);
    const int error = errno;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [&] { return m_answered; });
    // The second half counts only after a whole first; a failure of the second alone is left
    // for the next read to meet, which starts where the bytes stopped.
    if (got < 0 || static_cast<std::size_t>(got) < first) {
        errno = error;
        return got;
    }
    if (m_got < 0) {
        errno = m_error;
        return static_cast<long>(first) > 0 ? static_cast<long>(first) : -1;
    }
    return static_cast<long>(first) + m_got;
}

void SplitReader::Help()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_go.wait(lock, [&] { return m_asked || m_quit; });
        if (m_quit)
            return;
        m_asked = false;
        const int fd = m_fd;
        unsigned char* const buffer = m_buffer;
        const std::size_t bytes = m_bytes;
        const std::uint64_t offset = m_offset;
        lock.unlock();
        const long got = ReadFully(fd, buffer, bytes, offset);
        const int error = errno;
        lock.lock();
        m_got = got;
        m_error = error;
        m_answered = true;
        m_done.notify_one();
    }
}

}  // namespace velfx
