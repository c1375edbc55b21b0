// A program run to its end with three pipes; stdin is fed and stderr drained on their own
// threads so that a child blocked on one pipe never stalls the others.
#include "RunProgram.h"

#include "Process.h"

#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string Drain(int fd)
{
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(fd);
    return text;
}

void Feed(int fd, const std::string& input)
{
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t put = write(fd, input.data() + done, input.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;  // the child stopped reading; what it did with the rest is the test's
        done += static_cast<std::size_t>(put);
    }
    close(fd);
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const std::string& folder,
                         std::chrono::seconds timeout)
{
    // A child that exits before reading all its input must fail the write, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec: the child keeps only the ends it is given as its streams.
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    testsupport::Launch launch;
    launch.argv.push_back(program);
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.in = testsupport::Stream::Descriptor(in[0]);
    launch.out = testsupport::Stream::Descriptor(out[1]);
    launch.err = testsupport::Stream::Descriptor(err[1]);
    launch.folder = folder;
    const pid_t child = testsupport::Start(launch);
    if (child < 0)
        throw std::runtime_error("fork failed");
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProgramResult result;
    // The watchdog kills the child only while it is unreaped, so its pid cannot have been
    // reused: `finished` is set before Reap below.
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog([&] {
        if (timeout.count() == 0)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        if (!wake.wait_for(lock, timeout, [&] { return finished; })) {
            result.timedOut = true;
            kill(child, SIGKILL);
        }
    });
    std::thread feeder(Feed, in[1], std::cref(input));
    std::thread errors([&] { result.err = Drain(err[0]); });
    result.out = Drain(out[0]);
    feeder.join();
    errors.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    wake.notify_one();
    watchdog.join();

    result.status = testsupport::Reap(child);
    return result;
}

std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool OnCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}
