// A wait for input that another thread can cut short.
#pragma once

namespace velfx {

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

}  // namespace velfx
