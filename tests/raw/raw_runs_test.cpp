// velfx's raw runs as a user meets them: memory that follows the frames, a failed run that
// keeps the old output, tiny frames in batches, and a terminal as the output.
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "PngFiles.h"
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

class RawRuns : public VelfxFolderTest {};

// Raw mode takes frame memory as frames arrive; an empty input of huge frames with many
// threads takes almost none, and a frame size past the limit is a usage error.
TEST_F(RawRuns, RawMemoryFollowsTheFramesThatArrive)
{
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    Child child = Spawn({VELFX_PATH, "apply", "film-gain", "--raw", "3840x2160", "--threads",
                         "256", "-", "-"},
                        in, out, dir / "err.txt");
    close(in);
    close(out);
    Wait(child, std::chrono::seconds(60));
    EXPECT_EQ(child.status, 0) << ReadFile(dir / "err.txt");
    if (kMeasureMemory) {
        EXPECT_LT(child.peakKb, 100 * 1024) << child.peakKb << " kB";
    }

    for (const char* size : {"65536x65536", "23171x23171", "1x536870905"}) {
        const ProgramResult result = Velfx({"apply", "1", "--raw", size, "-", "-"});
        EXPECT_EQ(result.status, 2) << size;
        ExpectOneLineError(result.err, "pixels is more than a frame may have", size);
    }
}

// A failed raw run leaves an existing output file as it was. A file that is no whole number
// of frames is refused before anything is written, with its size and a hint at --raw; a
// stream from a pipe that ends inside a frame still puts its whole frames out, with status 1
// and a message that counts them and gives the same hint.
TEST_F(RawRuns, AFailedRawRunKeepsTheOldOutput)
{
    const std::string frame0 = RandomBytes(64, 2), frame1 = RandomBytes(64, 3);
    fs::create_directories(dir / "folder");
    const struct {
        const char* what;
        std::string input;  // empty: the folder
        std::string fragment;
        std::string output;  // what out.raw holds afterwards; "old" when untouched
    } cases[] = {
        {"a folder as input", "", "Is a directory", "old"},
        {"a short first frame", frame0.substr(0, 10),
         "in.raw holds 10 bytes, not a whole number of 4x4 frames (64 bytes each): is 4x4 the "
         "frames' size?", "old"},
        {"one whole frame and a piece", frame0 + "abc",
         "in.raw holds 67 bytes, not a whole number of 4x4 frames (64 bytes each): is 4x4 the "
         "frames' size?", "old"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "out.raw", "old");
        WriteFile(dir / "in.raw", c.input);
        const std::string input = c.input.empty() ? (dir / "folder").string() : (dir / "in.raw").string();
        const ProgramResult result =
            Velfx({"apply", "1", "--raw", "4x4", input, (dir / "out.raw").string()});
        EXPECT_EQ(result.status, 1) << c.what;
        ExpectOneLineError(result.err, c.fragment, c.what);
        EXPECT_TRUE(ReadFile(dir / "out.raw") == c.output) << c.what;
    }
    // From a pipe and to one, what was written stays written; no whole frame is said so.
    const ProgramResult piped = Velfx({"apply", "1", "--raw", "4x4"}, frame0.substr(0, 5));
    ExpectOneLineError(piped.err, "there is no whole frame to write (is 4x4 the frames' size?)",
                       "stdout");
    WriteFile(dir / "out.raw", "old");
    const ProgramResult two =
        Velfx({"apply", "1", "--raw", "4x4", "-", (dir / "out.raw").string()}, frame0 + frame1 + "x");
    EXPECT_EQ(two.status, 1);
    ExpectOneLineError(two.err,
                       "stdin ends inside frame 2 (1 of 64 bytes); wrote the 2 whole frames before "
                       "it (is 4x4 the frames' size?)",
                       "from a pipe");
    EXPECT_TRUE(ReadFile(dir / "out.raw") == RenderFrames(module, 1, frame0 + frame1, 4, 4));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"folder", "in.raw", "out.raw"}));
}

// Raw frames are not sent to a terminal unless the user names stdout as OUTPUT.
TEST_F(RawRuns, RawOutputToATerminalNeedsToBeAskedFor)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const struct {
        std::vector<std::string> operands;
        int status;
    } cases[] = {{{}, 2}, {{"-"}, 2}, {{"-", "-"}, 0}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {VELFX_PATH, "apply", "1", "--raw", "4x4"};
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        const int in = open("/dev/null", O_RDONLY);
        Child child = Spawn(args, in, terminal, dir / "err.txt");
        close(in);
        Wait(child, std::chrono::seconds(20));
        EXPECT_EQ(child.status, c.status) << c.operands.size() << " operands";
        if (c.status == 2)
            ExpectOneLineError(ReadFile(dir / "err.txt"), "refusing to write raw frames to a terminal",
                               "terminal");
    }
    close(terminal);
    close(master);
}

// Tiny frames travel in batches; the bytes still follow frame by frame, whatever the
// thread count and however the input arrives.
TEST_F(RawRuns, TinyFramesInBatchesRenderLikeSingleFrames)
{
    const std::string frames = RandomBytes(4 * 70001, 8);  // more than one batch of 1 x 1
    const std::string expected = RenderFrames(module, 0, frames, 1, 1, 5);
    for (const char* threads : {"1", "3", "16"}) {
        const ProgramResult result =
            Velfx({"apply", "film-gain", "--seed", "5", "--raw", "1x1", "--threads", threads}, frames);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == expected) << threads;
    }
}

}  // namespace
