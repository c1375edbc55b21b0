// A folder mounted with bindfs for the output tests: a file system without nameless files.
#pragma once

#include "Process.h"
#include "RunProgram.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>

namespace velfxruns {

namespace fs = std::filesystem;

// A FUSE mount of a folder of the test's own (bindfs), where the system has no nameless
// files, so velfx falls back to hidden names held for the whole write. bindfs runs in the
// foreground as the test's child and is unmounted and stopped by its pid.
class BindMount {
public:
    BindMount(const fs::path& source, const fs::path& mountPoint) : m_point(mountPoint)
    {
        fs::create_directories(source);
        fs::create_directories(mountPoint);
        testsupport::Launch launch;
        launch.argv = {"bindfs", "-f", source.string(), mountPoint.string()};
        launch.searchPath = true;
        launch.in = testsupport::Stream::Null(O_RDWR);
        launch.out = testsupport::Stream::Same(0);
        launch.err = testsupport::Stream::Same(0);
        m_pid = testsupport::Start(launch);
        for (int wait = 0; wait < 100 && !Mounted(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~BindMount()
    {
        if (Mounted())
            RunProgram(FindProgram("fusermount3"), {"-u", m_point.string()});
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            testsupport::Reap(m_pid);
        }
    }
    bool Mounted() const
    {
        std::ifstream mounts("/proc/mounts");
        std::string device, point, rest;
        while (mounts >> device >> point && std::getline(mounts, rest))
            if (point == m_point.string())
                return true;
        return false;
    }

private:
    fs::path m_point;
    pid_t m_pid = -1;
};

}  // namespace velfxruns
