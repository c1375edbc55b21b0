// Reading a large block of a regular file on two threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace velfx {

// A copy from the page cache runs at the speed of one core, and one core reads a 4K frame
// slower than a worker renders it: reading each large block in two halves at once, this
// thread the first and a helper of its own the second, takes the reading off the critical
// path. One caller at a time.
class SplitReader {
public:
    // Starts the helper; throws std::system_error when the system refuses a thread.
    SplitReader();
    ~SplitReader();
    SplitReader(const SplitReader&) = delete;
    SplitReader& operator=(const SplitReader&) = delete;

    // As ReadFully (io/Descriptors.h), in two halves at once: the bytes that came up to the first gap.
    long ReadAt(int fd, unsigned char* buffer, std::size_t bytes, std::uint64_t offset);

private:
    void Help();

    std::mutex m_mutex;
    std::condition_variable m_go;
    std::condition_variable m_done;
    // The helper's half, guarded by m_mutex.
    int m_fd = -1;
    unsigned char* m_buffer = nullptr;
    std::size_t m_bytes = 0;
    std::uint64_t m_offset = 0;
    long m_got = 0;
    int m_error = 0;
    bool m_asked = false;
    bool m_answered = false;
    bool m_quit = false;
    std::thread m_thread;  // last: starts once the rest is ready
};

}  // namespace velfx
