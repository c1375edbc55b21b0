// The pseudo-terminal runner: the program's stderr on a new terminal (or a file), what it
// writes there read until the terminal reads as ended.
#include "Terminal.h"

#include "Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

using std::chrono::seconds;

TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const Terminal& how)
{
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return run;
    }
    const std::string slave = ptsname(master);
    if (how.columns != 0) {
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = how.columns;
        ioctl(master, TIOCSWINSZ, &size);
    }
    int feed[2] = {-1, -1};
    if (!how.pipedStdin.empty() && pipe2(feed, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        close(master);
        return run;
    }
    // Opened here and inherited, so that the child holds the terminal for its whole run even
    // with stderr on a file: the read below then ends when the child does.
    const int terminal = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        ADD_FAILURE() << "cannot open " << slave << ": " << std::strerror(errno);
        close(master);
        if (feed[0] >= 0) {
            close(feed[0]);
            close(feed[1]);
        }
        return run;
    }
    Launch launch;
    launch.argv.push_back(program);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in = !how.pipedStdin.empty() ? Stream::Descriptor(feed[0])
                : how.stdinFile.empty() ? Stream::Null(O_RDONLY)
                                        : Stream::File(how.stdinFile, O_RDONLY);
    launch.out = Stream::Null(O_WRONLY);
    launch.err = how.stderrFile.empty()
                     ? Stream::Descriptor(terminal)
                     : Stream::File(how.stderrFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t child = Start(launch);
    close(terminal);
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        close(master);
        return run;
    }
    std::thread feeder;
    if (feed[0] >= 0) {
        close(feed[0]);
        signal(SIGPIPE, SIG_IGN);
        feeder = std::thread([&] {
            std::size_t done = 0;
            while (done < how.pipedStdin.size()) {
                const ssize_t put =
                    write(feed[1], how.pipedStdin.data() + done, how.pipedStdin.size() - done);
                if (put <= 0 && errno != EINTR)
                    break;
                done += put > 0 ? static_cast<std::size_t>(put) : 0;
            }
            close(feed[1]);
        });
    }

    // The terminal reads as ended (EIO) once the child and everything it started are gone;
    // a child that has exited ends the wait too, in case something kept the terminal open.
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    bool exited = false;
    int status = 0;
    for (;;) {
        pollfd wait = {master, POLLIN, 0};
        const int ready = poll(&wait, 1, 100);
        if (ready > 0) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0) {
                run.screen.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0 || errno == EIO)
                break;
        }
        if (!exited && waitpid(child, &status, WNOHANG) == child)
            exited = true;
        else if (exited && ready == 0)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << program << " still runs after a minute; killed";
            kill(child, SIGKILL);
            break;
        }
    }
    if (feeder.joinable())
        feeder.join();
    close(master);
    run.status = exited ? StatusOf(status) : Reap(child);
    return run;
}

}  // namespace testsupport
