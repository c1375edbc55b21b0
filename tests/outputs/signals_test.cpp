// velfx ended by signals while its outputs are unfinished: no trace left, also where the file
// system has no nameless files.
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "PngFiles.h"
#include "Process.h"
#include "RunProgram.h"
#include "VelfxRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace velfxruns;

class OutputSignals : public VelfxFolderTest {};

// `count` images in `folder`, p0000.png on, hard links of one small PNG.
std::vector<std::string> ManyImages(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    Picture picture = RandomPicture(48, 48, 3);
    WritePng(folder / "first.png", picture);
    std::vector<std::string> images;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d.png", i);
        fs::create_hard_link(folder / "first.png", folder / name);
        images.push_back((folder / name).string());
    }
    fs::remove(folder / "first.png");
    return images;
}

// A batch of `images` into `out`, ended by `signal` 100 ms after it starts.
Child SignalledBatch(const std::vector<std::string>& images, const fs::path& out, int signal,
                     const fs::path& err)
{
    std::vector<std::string> args = {VELFX_PATH, "apply", "solarize", "--threads", "8",
                                     "--out-dir", out.string()};
    args.insert(args.end(), images.begin(), images.end());
    const int in = open("/dev/null", O_RDONLY);
    const int devnull = open("/dev/null", O_WRONLY);
    Child child = Spawn(args, in, devnull, err);
    close(in);
    close(devnull);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child.pid, signal);
    Wait(child, std::chrono::seconds(60), kResendSignals ? signal : 0);
    return child;
}

// A raw run into `output` (holding "old" before) fed ten frames through a pipe that stays
// open, ended by `signal` once `ready` returns.
Child SignalledRawRun(const fs::path& output, const fs::path& err, int signal,
                      const std::function<void()>& ready)
{
    WriteFile(output, "old");
    int feed[2];
    if (pipe(feed) != 0)
        return Child();
    const int out = open("/dev/null", O_WRONLY);
    Child child = Spawn({VELFX_PATH, "apply", "1", "--raw", "4x4", "-", output.string()}, feed[0],
                        out, err);
    close(feed[0]);
    close(out);
    const std::string frames = RandomBytes(64 * 10, 6);
    EXPECT_EQ(write(feed[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    ready();
    kill(child.pid, signal);
    Wait(child, std::chrono::seconds(20));
    close(feed[1]);
    return child;
}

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

// Killed while its output is unfinished, velfx leaves nothing behind and the old output as
// it was, for INT, TERM and even KILL.
TEST_F(OutputSignals, ASignalLeavesNoTrace)
{
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        const Child child =
            SignalledRawRun(dir / "out.raw", fs::path(dir.string() + ".err"), signal,
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
        EXPECT_EQ(child.status, 128 + signal);
        EXPECT_EQ(ReadFile(dir / "out.raw"), "old") << signal;
        EXPECT_EQ(Listing(), std::vector<std::string>{"out.raw"}) << signal;
    }
    fs::remove(fs::path(dir.string() + ".err"));
}

// A batch ended by a signal leaves no hidden file: every catchable signal that ends the
// process cleans up, without racing the workers still putting outputs in place. Even KILL
// leaves none where outputs are new, as they are linked in under their own names.
TEST_F(OutputSignals, ABatchEndedBySignalLeavesNoHiddenFile)
{
    const std::vector<std::string> images = ManyImages(dir / "in", 2000);
    const struct {
        int signal;
        bool replacing;  // the outputs exist from an earlier run
    } cases[] = {{SIGINT, true},  {SIGTERM, true}, {SIGHUP, true},
                 {SIGUSR1, true}, {SIGALRM, true}, {SIGKILL, false}};
    for (const auto& c : cases) {
        for (int run = 0; run < 2; ++run) {
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
            if (c.replacing)
                for (const std::string& image : images)
                    WriteFile(dir / "out" / fs::path(image).filename(), "old");
            const Child child = SignalledBatch(images, dir / "out", c.signal, dir / "err.txt");
            EXPECT_EQ(child.status, 128 + c.signal) << "signal " << c.signal << ", run " << run;
            const std::vector<std::string> left = HiddenFiles(dir / "out");
            EXPECT_TRUE(left.empty()) << "signal " << c.signal << ", run " << run << ": "
                                      << left.size() << " left, such as " << left.front();
        }
    }
}

// Where the file system has no nameless files (FUSE here; NFS alike), each output is built
// under a hidden name of its own: 256 at once in one folder never run out of names, and a
// signal that ends the process removes them. Only KILL leaves one, as the README says.
TEST_F(OutputSignals, WithoutNamelessFilesHiddenNamesNeverRunOutAndSignalsRemoveThem)
{
    REQUIRE_ROOT("a FUSE mount with bindfs");
    if (FindProgram("bindfs").empty()) {
        if (OnCi())
            FAIL() << "bindfs is not installed (CI=true)";
        GTEST_SKIP() << "bindfs is not installed; this test needs it";
    }
    const fs::path mount = dir / "mnt";
    BindMount bind(dir / "src", mount);
    ASSERT_TRUE(bind.Mounted()) << "bindfs did not mount " << mount;
    const int probe = open(mount.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0)
        close(probe);
    ASSERT_LT(probe, 0) << "this FUSE mount has nameless files; the test needs a mount without";

    std::vector<std::string> args = {"apply", "solarize", "--threads", "256", "--out-dir",
                                     (mount / "out").string()};
    const std::vector<std::string> images = ManyImages(dir / "in", 256);
    args.insert(args.end(), images.begin(), images.end());
    const ProgramResult all = Velfx(args);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(mount / "out"), fs::directory_iterator()), 256);

    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGALRM, SIGKILL}) {
        bool named = false;
        const Child child = SignalledRawRun(mount / "out.raw", dir / "err.txt", signal, [&] {
            for (int wait = 0; wait < 200 && !named; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                named = HiddenFiles(mount).size() == 1;
            }
        });
        EXPECT_TRUE(named) << "the output's hidden name, before signal " << signal;
        EXPECT_EQ(child.status, 128 + signal);
        EXPECT_EQ(ReadFile(mount / "out.raw"), "old") << signal;
        const std::vector<std::string> left = HiddenFiles(mount);
        EXPECT_EQ(left.size(), signal == SIGKILL ? 1u : 0u) << "signal " << signal;
        for (const std::string& name : left)
            fs::remove(name);
    }
    const Child batch = SignalledBatch(ManyImages(dir / "more", 1000), mount / "out", SIGHUP,
                                       dir / "err.txt");
    EXPECT_EQ(batch.status, 128 + SIGHUP);
    EXPECT_TRUE(HiddenFiles(mount).empty()) << HiddenFiles(mount).size() << " left by the batch";
}

}  // namespace
