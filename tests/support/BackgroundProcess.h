// Programs the tests start in the background and stop by their process group: the editors
// and OBS Studio, and the virtual X server they draw on.
#pragma once

#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// A program started in a process group of its own, with exactly the environment given and its
// stdout and stderr in `log`. Stop signals the whole group, so that what the program started
// (dbus-run-session's bus, the editor under it) goes too. The group is signalled again with
// SIGKILL while the leader is still unreaped, so its id cannot have been reused.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& log)
    {
        testsupport::Launch launch;
        launch.argv = argv;
        launch.ownGroup = true;
        launch.replaceEnvironment = true;
        launch.environment = environment;
        launch.in = testsupport::Stream::Null(O_RDONLY);
        launch.out = testsupport::Stream::File(log.string(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        launch.err = testsupport::Stream::Same(1);
        m_pid = testsupport::Start(launch);
    }
    ~Background() { Stop(SIGKILL); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Started() const { return m_pid > 0; }

    pid_t Pid() const { return m_pid; }

    // Sends `signal` to the group and waits up to `patience` for the leader to end, then kills
    // what is left of the group and reaps the leader.
    void Stop(int signal, std::chrono::seconds patience = std::chrono::seconds(10))
    {
        if (m_pid <= 0)
            return;
        kill(-m_pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline && !testsupport::HasEnded(m_pid))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(-m_pid, SIGKILL);
        testsupport::Reap(m_pid);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// An X server of the test's own, on a display number it picks itself (-displayfd). Stopped
// with SIGTERM, so that it removes its lock file.
class VirtualDisplay {
public:
    VirtualDisplay(const std::string& xvfb, const std::filesystem::path& dir)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_server.reset(new Background({xvfb, "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                       "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                      {"PATH=/usr/bin:/bin"}, dir / "xvfb.log"));
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
            if (poll(&wait, 1, 200) <= 0)
                continue;
            char buffer[16];
            const ssize_t got = read(ready[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        close(ready[0]);
        const std::size_t end = number.find('\n');
        if (end != std::string::npos)
            m_name = ":" + number.substr(0, end);
    }
    ~VirtualDisplay()
    {
        if (m_server)
            m_server->Stop(SIGTERM);
    }

    // ":N", or "" when the server did not start.
    const std::string& Name() const { return m_name; }

private:
    std::unique_ptr<Background> m_server;
    std::string m_name;
};
