// The standard descriptors found closed, each given /dev/null, on Linux.
#include "StandardDescriptors.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace velProcess {

namespace {
std::atomic<int> g_closedStandardDescriptors{-1};  // bit fd set when it was closed; -1: not looked
}

void OccupyClosedStandardDescriptors()
{
    if (g_closedStandardDescriptors.load() != -1)
        return;
    int expected = -1;
    int closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed |= 1 << fd;
        // open returns the lowest free number, which is `fd`: those below are open by now.
        const int got = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (got >= 0 && got != fd)
            close(got);
    }
    g_closedStandardDescriptors.compare_exchange_strong(expected, closed);
}

bool StandardDescriptorWasClosed(int fd)
{
    const int closed = g_closedStandardDescriptors.load();
    return closed > 0 && fd >= 0 && fd <= 2 && (closed & (1 << fd)) != 0;
}

}  // namespace velProcess
