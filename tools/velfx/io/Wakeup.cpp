// Wakeup over poll and a pipe of its own: a byte in the pipe ends the wait.
#include "io/Wakeup.h"

#include "common/ErrorText.h"
#include "io/Failure.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace velfx {

Wakeup::Wakeup()
{
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Failure("cannot make a pipe: " + velProcess::LastErrorText());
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

}  // namespace velfx
