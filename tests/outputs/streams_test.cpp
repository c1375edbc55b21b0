// velfx's outputs that are not plain files, and write errors: a failed write, FIFOs and
// devices, the caller's own descriptors, and standard streams it was started without.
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

class OutputStreams : public VelfxFolderTest {};

// After a write fails, velfx stops at once, though its input is still open and quiet.
TEST_F(OutputStreams, AWriteFailureStopsAtOnce)
{
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Child child = Spawn({VELFX_PATH, "apply", "1", "--raw", "64x64", "-", "-"}, feed[0], full,
                        dir / "err.txt");
    close(feed[0]);
    close(full);
    const std::string frames = RandomBytes(3 * 64 * 64 * 4, 5);
    ASSERT_EQ(write(feed[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    Wait(child, std::chrono::seconds(20));  // the input stays open all the while
    close(feed[1]);
    EXPECT_TRUE(child.finished) << "velfx waited for its input after the write failed";
    EXPECT_EQ(child.status, 1);
    ExpectOneLineError(ReadFile(dir / "err.txt"), "cannot write stdout: No space left on device",
                       "/dev/full");
}

// Errors the system reports while writing name the file and the system's reason; a
// standard output that cannot be written fails even for --help and --version.
TEST_F(OutputStreams, WriteErrorsNameTheFileAndTheReason)
{
    const std::string noise = RandomBytes(4 * 300 * 300, 9);  // too much to fit in the limit
    WriteFile(dir / "in.png", EncodePng(300, 300, Bytes(noise.begin(), noise.end()), 8, false));
    const std::string velfx = VELFX_PATH;
    // A file-size limit stands in for a full disk; ignoring SIGXFSZ turns it into EFBIG.
    const std::string limited = "ulimit -f 8; trap '' XFSZ; exec '" + velfx + "' ";
    const std::string in = "'" + (dir / "in.png").string() + "' ";
    for (const char* name : {"big.png", "big.jpg"}) {
        const std::string out = (dir / name).string();
        const ProgramResult result = Shell(limited + "apply 1 " + in + "'" + out + "'");
        EXPECT_EQ(result.status, 1) << name;
        ExpectOneLineError(result.err, out + ": File too large", name);
        EXPECT_FALSE(fs::exists(out)) << name;
    }
    for (const char* option : {"--help", "--version"}) {
        const ProgramResult result = Shell("exec '" + velfx + "' " + option + " > /dev/full");
        EXPECT_EQ(result.status, 1) << option;
        ExpectOneLineError(result.err, "cannot write stdout: No space left on device", option);
    }
}

// An output that is a FIFO or a device, also through a link, gets the image as it is written
// and stays what it was: one image, a batch and the demo alike.
TEST_F(OutputStreams, PipesAndDevicesGetTheImageAndStayWhatTheyAre)
{
    Picture picture = RandomPicture(8, 8, 11);
    WritePng(dir / "in.png", picture);
    const std::string velfx = VELFX_PATH;
    const struct {
        const char* what;
        std::string fifo;     // made before the run; a reader copies it into got.png
        std::string prepare;  // shell commands, in the test's folder
        std::string command;  // velfx's arguments
    } cases[] = {
        {"a FIFO", "f.png", "", "apply solarize in.png f.png"},
        {"a link to a FIFO", "f.png", "ln -s f.png link.png", "apply solarize in.png link.png"},
        {"a FIFO in --out-dir", "out/in.png", "mkdir out", "apply solarize --out-dir out in.png"},
        {"a FIFO in the demo folder", "demo/card.png", "mkdir demo", "--quiet demo demo"},
    };
    for (const auto& c : cases) {
        const std::string script = "cd " + Quoted(dir) + " && rm -rf out demo link.png got.png && " +
                                   (c.prepare.empty() ? "" : c.prepare + " && ") + "mkfifo " +
                                   c.fifo + " && { timeout 20 cat " + c.fifo +
                                   " > got.png & } && '" + velfx + "' " + c.command +
                                   "; status=$?; wait; exit $status";
        const ProgramResult result = Shell(script);
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        struct stat info;
        ASSERT_EQ(lstat((dir / c.fifo).c_str(), &info), 0) << c.what;
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.what << ": replaced by another file";
        EXPECT_EQ(ReadPng(dir / "got.png").width, c.fifo == "demo/card.png" ? 640 : 8) << c.what;
        fs::remove(dir / c.fifo);
    }

    // A device node reached through a link, on a tmpfs of a mount namespace of its own.
    REQUIRE_ROOT("a device node made with mknod");
    fs::create_directories(dir / "dev");
    fs::create_directories(dir / "o");
    fs::create_symlink("dev/null", dir / "out.png");
    fs::create_symlink("../dev/null", dir / "o" / "in.png");
    const ProgramResult device = Shell(
        "unshare -m sh -c \"mount -t tmpfs tmpfs " + Quoted(dir / "dev") + " && mknod -m 666 " +
        Quoted(dir / "dev" / "null") + " c 1 3 && '" + velfx + "' apply solarize " +
        Quoted(dir / "in.png") + " " + Quoted(dir / "out.png") + " && '" + velfx +
        "' apply solarize --out-dir " + Quoted(dir / "o") + " " + Quoted(dir / "in.png") +
        " && test -c " + Quoted(dir / "dev" / "null") + "\"");
    EXPECT_EQ(device.status, 0) << "the device was replaced, or: " << device.err;
}

// An output that names the caller's own descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// or a link to one) is written through it, from where it stands: what the shell wrote
// before and after stays, >> appends, and a descriptor whose file has no name gets the
// bytes without a stray file appearing.
TEST_F(OutputStreams, AnOutputNamingTheCallersDescriptorIsWrittenThroughIt)
{
    const std::string frames = RandomBytes(64, 18);
    WriteFile(dir / "s.raw", frames);
    const std::string rendered = RenderFrames(module, 1, frames, 4, 4);
    Picture picture = RandomPicture(4, 4, 19);
    WritePng(dir / "in.png", picture);
    const std::string velfx = "'" + std::string(VELFX_PATH) + "' apply 1 ";
    ASSERT_EQ(Velfx({"apply", "1", (dir / "in.png").string(), (dir / "ref.png").string()}).status, 0);
    const std::string image = ReadFile(dir / "ref.png");
    const std::string raw = velfx + "--raw 4x4 s.raw ";
    const struct {
        const char* what;
        std::string script;
        std::string expected;  // what got holds afterwards
    } cases[] = {
        {"/dev/stdout between two lines",
         "{ echo header; " + raw + "/dev/stdout; echo trailer; } > got", "header\n" + rendered + "trailer\n"},
        {"/dev/stdout appended to", "echo old > got && " + raw + "/dev/stdout >> got", "old\n" + rendered},
        {"/dev/fd/3", "echo old > got && " + raw + "/dev/fd/3 3>> got", "old\n" + rendered},
        {"/proc/self/fd/1", "{ echo header; " + raw + "/proc/self/fd/1; } > got", "header\n" + rendered},
        {"a link to /dev/stdout", "ln -s /dev/stdout link.raw && { echo header; " + raw + "link.raw; } > got",
         "header\n" + rendered},
        {"a nameless stdout", "exec 3<> gone 4< gone && rm gone && " + raw + "/dev/stdout >&3 && cat <&4 > got",
         rendered},
        {"an image to /dev/stdout", "{ echo header; " + velfx + "in.png /dev/stdout; } > got",
         "header\n" + image},
        {"an image through a link to /dev/stdout, a pipe",
         "ln -s /dev/stdout link.png && " + velfx + "in.png link.png | cat > got", image},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "link.raw");
        fs::remove(dir / "link.png");
        const ProgramResult result = Shell("cd " + Quoted(dir) + " && " + c.script);
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        EXPECT_TRUE(ReadFile(dir / "got") == c.expected) << c.what;
        fs::remove(dir / "got");
        std::vector<std::string> left = Listing();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& name) { return name.rfind("link.", 0) == 0; }),
                   left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"in.png", "ref.png", "s.raw"})) << c.what;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
}

// Descriptors 0 to 2 that velfx was started without are held by /dev/null, so no file it
// opens takes their numbers: error lines never land inside an output, and a closed stream
// named as input or output is said to be closed.
TEST_F(OutputStreams, ClosedStandardStreamsAreNotReusedForFiles)
{
    std::string images;
    for (int i = 0; i < 24; ++i) {
        Picture picture = RandomPicture(32, 32, static_cast<unsigned>(i));
        WritePng(dir / ("g" + std::to_string(i) + ".png"), picture);
        WriteFile(dir / ("bad" + std::to_string(i) + ".png"), "not a picture");
        images += " g" + std::to_string(i) + ".png bad" + std::to_string(i) + ".png";
    }
    const std::string velfx = VELFX_PATH;
    for (int run = 0; run < 5; ++run) {
        const ProgramResult result = Shell("cd " + Quoted(dir) + " && exec '" + velfx +
                                           "' apply solarize --out-dir out --threads 8" + images +
                                           " 2>&-");
        EXPECT_EQ(result.status, 1);
        for (int i = 0; i < 24; ++i) {
            const std::string out = ReadFile(dir / "out" / ("g" + std::to_string(i) + ".png"));
            EXPECT_EQ(out.find("velfx:"), std::string::npos) << "run " << run << ", g" << i;
            EXPECT_EQ(ReadPng(dir / "out" / ("g" + std::to_string(i) + ".png")).width, 32);
        }
    }

    WriteFile(dir / "small.raw", std::string(16, 'x'));
    const std::string small = Quoted(dir / "small.raw");
    const struct {
        const char* what;
        std::string script;
        std::string fragment;
    } cases[] = {
        {"stdout closed", "exec '" + velfx + "' apply solarize --raw 2x2 " + small + " - >&-",
         "stdout is not open"},
        {"stdin closed", "exec '" + velfx + "' apply solarize --raw 2x2 - " +
                             Quoted(dir / "o.raw") + " <&-",
         "stdin is not open"},
        {"stdin closed, an image", "exec '" + velfx + "' apply solarize - " +
                                       Quoted(dir / "o.png") + " <&-",
         "cannot read stdin: it is not open"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = Shell(c.script);
        EXPECT_EQ(result.status, 1) << c.what;
        ExpectOneLineError(result.err, c.fragment, c.what);
    }
    EXPECT_FALSE(fs::exists(dir / "o.raw"));
}

}  // namespace
