// velfx --raw at the edges of what the system gives it: threads it may not start, and
// standard streams that whoever started it made non-blocking. Expected frames come from
// Solarize's rule: colour bytes of 128 or more become 255 minus themselves, byte 3 is kept.
#include "Process.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testfiles;

std::string RandomFrames(long width, long height, int frames, unsigned fill)
{
    return AsString(RandomPicture(width, height * frames, fill).pixels);
}

std::string Solarized(std::string frames)
{
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const unsigned char v = static_cast<unsigned char>(frames[i]);
        if (i % 4 != 3 && v >= 128)
            frames[i] = static_cast<char>(255 - v);
    }
    return frames;
}

bool OnCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// The program's path, or empty when it is not installed.
std::string FindProgram(const std::string& name)
{
    const ProgramResult found = RunProgram("/bin/sh", {"-c", "command -v \"$0\"", name});
    return found.status == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
}

// A thread's stack is reserved whole, as large as the stack limit, so a stack limit near the
// address-space limit leaves room for no thread, and a smaller one for a few.
struct ThreadLimitCase {
    const char* name;
    const char* stack;
    const char* addressSpace;
    bool someStart;
};

TEST(VelfxRawLimits, ThreadsTheSystemRefusesEndInOneLineOrLeaveTheWorkToTheOthers)
{
#if defined(VEL_SANITIZED)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limits here allow";
#endif
    const std::string prlimit = FindProgram("prlimit");
    if (prlimit.empty()) {
        if (OnCi())
            FAIL() << "prlimit is not installed (CI=true)";
        GTEST_SKIP() << "prlimit is not installed; this test needs it";
    }
    const ThreadLimitCase cases[] = {
        {"no thread can start", "2147483648", "1610612736", false},
        {"a few threads start", "134217728", "1073741824", true},
    };
    const TempFolder dir("velfx-threads");
    constexpr long kWidth = 300, kHeight = 200;  // one frame per batch
    const std::string input = RandomFrames(kWidth, kHeight, 12, 4);
    WriteFile(dir / "in.raw", input);
    for (const ThreadLimitCase& c : cases) {
        const std::string old = "the output before this run";
        WriteFile(dir / "out.raw", old);
        const ProgramResult result = RunProgram(
            prlimit, {"--stack=" + std::string(c.stack), "--as=" + std::string(c.addressSpace),
                        VELFX_PATH, "apply", "solarize", "--raw", "300x200", "--threads", "64",
                        (dir / "in.raw").string(), (dir / "out.raw").string()});
        if (c.someStart) {
            EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
            EXPECT_EQ(result.err, "") << c.name;
            EXPECT_TRUE(ReadFile(dir / "out.raw") == Solarized(input)) << c.name;
        } else {
            EXPECT_EQ(result.status, 1) << c.name << ": " << result.err;
            EXPECT_EQ(result.err, "velfx: cannot start a thread: Resource temporarily unavailable\n")
                << c.name;
            EXPECT_EQ(ReadFile(dir / "out.raw"), old) << c.name;
        }
    }
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct NonBlockingCase {
    const char* name;
    bool stdinNonBlocking;
    bool stdoutNonBlocking;
};

// The descriptions behind velfx's stdin and stdout are made non-blocking here, in the parent,
// as a shell or a supervisor might leave them. The input arrives in pieces with pauses, so
// that velfx finds stdin empty, and the output is read only after a pause, so that velfx
// finds stdout full: 4 MiB of frames is more than a pipe velfx may enlarge holds.
TEST(VelfxRawLimits, NonBlockingStandardStreamsAreWaitedFor)
{
    const NonBlockingCase cases[] = {
        {"stdin", true, false}, {"stdout", false, true}, {"both", true, true}};
    constexpr long kWidth = 256, kHeight = 256;
    const std::string input = RandomFrames(kWidth, kHeight, 16, 9);
    const std::string expected = Solarized(input);
    const TempFolder dir("velfx-nonblocking");
    for (const NonBlockingCase& c : cases) {
        int in[2], out[2];
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        if (c.stdinNonBlocking)
            SetNonBlocking(in[0]);
        if (c.stdoutNonBlocking)
            SetNonBlocking(out[1]);
        const std::string errors = (dir / "stderr").string();
        testsupport::Launch launch;
        launch.argv = {VELFX_PATH, "apply", "solarize", "--raw", "256x256", "-", "-"};
        launch.in = testsupport::Stream::Descriptor(in[0]);
        launch.out = testsupport::Stream::Descriptor(out[1]);
        launch.err = testsupport::Stream::File(errors, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = testsupport::Start(launch);
        ASSERT_GE(pid, 0);
        close(in[0]);
        close(out[1]);
        std::thread feeder([&] {
            constexpr std::size_t kPiece = 100000;
            for (std::size_t at = 0; at < input.size(); at += kPiece) {
                const std::size_t length = std::min(kPiece, input.size() - at);
                for (std::size_t put = 0; put < length;) {
                    const ssize_t n = write(in[1], input.data() + at + put, length - put);
                    if (n <= 0)
                        break;
                    put += static_cast<std::size_t>(n);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            close(in[1]);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        close(out[0]);
        feeder.join();
        EXPECT_EQ(testsupport::Reap(pid), 0)
            << c.name << ": " << ReadFile(errors);
        EXPECT_EQ(ReadFile(errors), "") << c.name;
        EXPECT_EQ(got.size(), expected.size()) << c.name;
        EXPECT_TRUE(got == expected) << c.name;
    }
}

}  // namespace
