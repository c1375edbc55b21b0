// fork, exec and wait for the tests' children. Between fork and exec the child only calls
// functions that are safe there (open, dup2, close, chdir, setpgid, exec): everything it
// needs is made before the fork, as the parent may have other threads.
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::vector<char*> Pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const std::string& text : strings)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t Start(const Launch& launch)
{
    std::vector<char*> argv = Pointers(launch.argv);
    std::vector<char*> env = Pointers(launch.environment);
    const Stream* streams[3] = {&launch.in, &launch.out, &launch.err};
    const bool searchPath = launch.searchPath;

    const pid_t child = fork();
    if (child != 0) {
        // Both sides set the group, so that it exists whichever runs first.
        if (child > 0 && launch.ownGroup)
            setpgid(child, child);
        return child;
    }
    if (launch.ownGroup)
        setpgid(0, 0);
    int fds[3];
    for (int i = 0; i < 3; ++i) {
        const Stream& stream = *streams[i];
        fds[i] = stream.kind == Stream::Kind::Descriptor ? stream.fd
                 : stream.kind == Stream::Kind::Same && stream.fd >= 0 && stream.fd < i
                     ? fds[stream.fd]
                     : -1;
        if (stream.kind == Stream::Kind::File) {
            fds[i] = open(stream.path.c_str(), stream.flags, stream.mode);
            if (fds[i] < 0)
                _exit(126);
        }
    }
    // dup2 onto itself keeps close-on-exec, so a stream already in place is cleared of it.
    for (int i = 0; i < 3; ++i) {
        if (fds[i] == i)
            fcntl(i, F_SETFD, 0);
        else if (fds[i] >= 0)
            dup2(fds[i], i);
    }
    for (int i = 0; i < 3; ++i)
        if (streams[i]->kind == Stream::Kind::File && fds[i] > 2)
            close(fds[i]);
    if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0)
        _exit(126);
    if (argv[0] == nullptr)
        _exit(127);
    if (launch.replaceEnvironment) {
        if (searchPath)
            execvpe(argv[0], argv.data(), env.data());
        else
            execve(argv[0], argv.data(), env.data());
    } else {
        if (searchPath)
            execvp(argv[0], argv.data());
        else
            execv(argv[0], argv.data());
    }
    _exit(127);
}

int StatusOf(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

int Reap(pid_t pid, long* peakKb)
{
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (peakKb)
        *peakKb = usage.ru_maxrss;
    return StatusOf(status);
}

bool HasEnded(pid_t pid)
{
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;  // no such child: nothing left to wait for
    return info.si_pid != 0;
}

Ended WaitFor(pid_t pid, std::chrono::milliseconds limit, int resend)
{
    Ended ended;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + limit;
    auto next = start + std::chrono::milliseconds(500);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) {
            ended.finished = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now > end) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        if (resend != 0 && now > next) {
            kill(pid, resend);
            next = now + std::chrono::milliseconds(500);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ended.status = StatusOf(status);
    ended.peakKb = usage.ru_maxrss;
    return ended;
}

}  // namespace testsupport
