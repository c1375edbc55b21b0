// How velfx replaces an output file: never its own input, keeping links, permissions and long
// names, into a bind-mounted file, not over a protected file or a planted link, and batch
// outputs that would be one file.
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

class OutputReplacement : public VelfxFolderTest {};

// Input and output that are one file are refused before anything is touched, whether named
// twice, reached through a link, or given as stdin and stdout by the shell.
TEST_F(OutputReplacement, TheSameFileInAndOutIsRefused)
{
    const std::string frames = RandomBytes(3 * 64, 1);
    WriteFile(dir / "s.raw", frames);
    fs::create_symlink(dir / "s.raw", dir / "link.raw");
    const std::string s = (dir / "s.raw").string();
    const std::string velfx = VELFX_PATH;
    const struct {
        const char* what;
        ProgramResult result;
    } cases[] = {
        {"named twice", Velfx({"apply", "1", "--raw", "4x4", s, s})},
        {"through a link", Velfx({"apply", "1", "--raw", "4x4", s, (dir / "link.raw").string()})},
        {"stdin appended to", Shell("exec '" + velfx + "' apply 1 --raw 4x4 - - < '" + s +
                                    "' >> '" + s + "'")},
        {"stdin rewritten", Shell("exec '" + velfx + "' apply 1 --raw 4x4 - - < '" + s + "' 1<> '" +
                                  s + "'")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, 2) << c.what << ": " << c.result.err;
        ExpectOneLineError(c.result.err, "are the same file", c.what);
        EXPECT_TRUE(ReadFile(dir / "s.raw") == frames) << c.what;
    }
    // The same name for an image is safe: it is read whole before it is replaced.
    WriteFile(dir / "p.png", EncodePng(4, 4, Bytes(64, 200), 8, false));
    EXPECT_EQ(Velfx({"apply", "1", (dir / "p.png").string(), (dir / "p.png").string()}).status, 0);
}

// Replacing an output keeps what the user set up: a link still points where it did and the
// file behind it gets the content; the permission bits stay. Names up to the system's
// limit work, though the file is built under another name first.
TEST_F(OutputReplacement, ReplacingAnOutputKeepsLinksPermissionsAndLongNames)
{
    WriteFile(dir / "in.png", EncodePng(4, 4, Bytes(64, 200), 8, false));
    WriteFile(dir / "in.raw", RandomBytes(64, 7));
    const std::string longName(255 - 4, 'n');
    const struct {
        std::vector<std::string> args;  // without the output
        std::string output;
    } cases[] = {
        {{"apply", "1", (dir / "in.png").string()}, "a.png"},
        {{"apply", "1", "--raw", "4x4", (dir / "in.raw").string()}, "a.raw"},
        {{"apply", "1", (dir / "in.png").string()}, longName + ".png"},
        {{"apply", "1", "--raw", "4x4", (dir / "in.raw").string()}, longName + ".raw"},
    };
    for (const auto& c : cases) {
        fs::create_directories(dir / "real");
        const fs::path target = dir / "real" / c.output;
        WriteFile(target, "old");
        chmod(target.c_str(), 0600);
        fs::create_symlink("real/" + c.output, dir / c.output);
        std::vector<std::string> args = c.args;
        args.push_back((dir / c.output).string());
        const ProgramResult result = Velfx(args);
        EXPECT_EQ(result.status, 0) << c.output << ": " << result.err;
        EXPECT_TRUE(fs::is_symlink(dir / c.output)) << c.output;
        EXPECT_NE(ReadFile(target), "old") << c.output;
        struct stat info;
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.output;
        fs::remove_all(dir / "real");
        fs::remove(dir / c.output);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.png", "in.raw"}));
}

// A single file bind-mounted over an output (a container's one-file volume) cannot be renamed
// over: the finished bytes are copied into it, as cp and > would write them, for an image and
// for raw frames, and the file mounted there gets them.
TEST_F(OutputReplacement, ABindMountedOutputFileGetsTheBytes)
{
    REQUIRE_ROOT("a bind mount in a mount namespace");
    Picture picture = RandomPicture(4, 4, 20);
    WritePng(dir / "in.png", picture);
    const std::string frames = RandomBytes(64, 21);
    WriteFile(dir / "in.raw", frames);
    ASSERT_EQ(Velfx({"apply", "1", (dir / "in.png").string(), (dir / "ref.png").string()}).status, 0);
    const struct {
        const char* what;
        std::string output;
        std::string args;
        std::string expected;
    } cases[] = {
        {"an image", "out.png", "in.png", ReadFile(dir / "ref.png")},
        {"raw frames", "out.raw", "--raw 4x4 in.raw", RenderFrames(module, 1, frames, 4, 4)},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "volume", "old contents, longer than the new ones will be...........");
        WriteFile(dir / c.output, "old");
        const ProgramResult result =
            Shell("cd " + Quoted(dir) + " && unshare -m sh -c 'mount --bind volume " + c.output +
                  " && exec \"" + std::string(VELFX_PATH) + "\" apply 1 " + c.args + " " + c.output + "'");
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        EXPECT_TRUE(ReadFile(dir / "volume") == c.expected) << c.what;
        EXPECT_EQ(ReadFile(dir / c.output), "old") << c.what << ": the file under the mount";
        EXPECT_TRUE(HiddenFiles(dir).empty()) << c.what;
    }
}

// fs.protected_symlinks turned on for as long as the object lives, and put back as it was
// after, also when the test fails.
class ProtectedSymlinks {
public:
    ProtectedSymlinks() : m_old(ReadFile(kSetting))
    {
        std::ofstream(kSetting) << "1\n";
        m_on = ReadFile(kSetting) == "1\n";
    }
    ~ProtectedSymlinks()
    {
        if (!m_old.empty())
            std::ofstream(kSetting) << m_old;
    }
    bool On() const { return m_on; }

private:
    static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
    std::string m_old;
    bool m_on = false;
};

// A link another user planted in a sticky, world-writable folder is not followed for root:
// velfx is refused as the shell's `>` is, and the file it leads to stays as it was, for one
// image, raw frames, a batch, the demo, and a link to a device alike.
TEST_F(OutputReplacement, APlantedLinkIsRefusedAsTheShellsRedirectionIs)
{
    REQUIRE_ROOT("planting a link as another user");
    const ProtectedSymlinks setting;
    if (!setting.On()) {
        if (OnCi())
            FAIL() << "cannot turn fs.protected_symlinks on (CI=true)";
        GTEST_SKIP() << "cannot turn fs.protected_symlinks on";
    }
    Picture picture = RandomPicture(4, 4, 16);
    WritePng(dir / "in.png", picture);
    WriteFile(dir / "in.raw", RandomBytes(64, 17));
    chmod(dir.c_str(), 0755);
    const std::string velfx = VELFX_PATH;
    const std::string plant = "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s ";
    const struct {
        const char* what;
        std::string link;  // in the sticky folder share/
        std::string target;
        std::string args;
    } cases[] = {
        {"one image", "out.png", "victim", "apply solarize in.png share/out.png"},
        {"raw frames", "out.raw", "victim", "apply solarize --raw 4x4 in.raw share/out.raw"},
        {"a batch", "in.png", "victim", "apply solarize --out-dir share in.png"},
        {"the demo", "card.png", "victim", "--quiet demo share"},
        {"a link to a device", "out.png", "/dev/full", "apply solarize in.png share/out.png"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "share");
        fs::create_directories(dir / "share");
        chmod((dir / "share").c_str(), 01777);
        WriteFile(dir / "victim", "secret");
        const std::string target = c.target[0] == '/' ? c.target : (dir / c.target).string();
        const ProgramResult result =
            Shell("cd " + Quoted(dir) + " && " + plant + Quoted(target) + " share/" + c.link +
                  " && { ! (echo x > share/" + c.link + ") 2>/dev/null || exit 99; } && '" +
                  velfx + "' " + c.args);
        ASSERT_NE(result.status, 99) << c.what << ": the shell itself was let through";
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        // A batch adds its count of failed images on a second line.
        EXPECT_EQ(result.err.rfind("velfx: cannot write share/" + c.link + ": Permission denied\n", 0), 0u)
            << c.what << ": " << result.err;
        EXPECT_EQ(ReadFile(dir / "victim"), "secret") << c.what;
        struct stat info;
        EXPECT_EQ(lstat((dir / "share" / c.link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.what;
        EXPECT_TRUE(HiddenFiles(dir).empty()) << c.what;
    }
}

// A file the user may not write is not replaced behind its back: refused with the system's
// reason, as opening it for writing would be, and kept. Run as an unprivileged user, as root
// may write anything.
TEST_F(OutputReplacement, AWriteProtectedOutputIsRefusedAndKept)
{
    Picture picture = RandomPicture(4, 4, 12);
    WritePng(dir / "in.png", picture);
    WriteFile(dir / "in.raw", RandomBytes(64, 13));
    fs::create_directories(dir / "out");
    std::string runAs;
    std::string velfx = VELFX_PATH;
    if (geteuid() == 0) {
        // The folder is the unprivileged user's to write in; only the file is protected.
        chmod(dir.c_str(), 0777);
        chmod((dir / "out").c_str(), 0777);
        // That user runs a copy of velfx, its libraries and the module from this folder: the
        // build tree may lie where it cannot go (a home or a temporary folder of mode 0700).
        const fs::path bin = fs::path(VELFX_PATH).parent_path();
        const fs::path copy = dir / "bin";
        fs::create_directories(copy);
        for (const char* name : {"velfx", "libSImage.so.0", "libvelOleAut.so.0"})
            fs::copy_file(bin / name, copy / name);
        fs::copy_file(VEL_MODULE_PATH, copy / fs::path(VEL_MODULE_PATH).filename());
        chmod(copy.c_str(), 0755);
        runAs = "LD_LIBRARY_PATH=" + Quoted(copy) +
                " setpriv --reuid=65534 --regid=65534 --clear-groups ";
        velfx = (copy / "velfx").string();
    }
    const struct {
        const char* what;
        std::string args;
        fs::path kept;
    } cases[] = {
        {"one image", "apply solarize " + Quoted(dir / "in.png") + " " + Quoted(dir / "keep.png"),
         dir / "keep.png"},
        {"raw frames", "apply solarize --raw 4x4 " + Quoted(dir / "in.raw") + " " +
                           Quoted(dir / "keep.raw"),
         dir / "keep.raw"},
        {"a batch", "apply solarize --out-dir " + Quoted(dir / "out") + " " + Quoted(dir / "in.png"),
         dir / "out" / "in.png"},
    };
    for (const auto& c : cases) {
        WriteFile(c.kept, "keep");
        chmod(c.kept.c_str(), 0444);
        const ProgramResult result = Shell(runAs + "'" + velfx + "' " + c.args);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(": Permission denied"), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(ReadFile(c.kept), "keep") << c.what;
    }
    EXPECT_TRUE(HiddenFiles(dir).empty());
}

// Outputs are checked against each other by the file each one replaces, as inputs are:
// a link in the folder that leads to another output's name is refused before anything is
// written, whether that output exists yet or not. A folder name in the way says what it is.
TEST_F(OutputReplacement, BatchOutputsThatAreOneFileAndFoldersInTheWayAreRefused)
{
    fs::create_directories(dir / "p");
    fs::create_directories(dir / "q");
    Picture red = RandomPicture(4, 4, 14), blue = RandomPicture(4, 4, 15);
    WritePng(dir / "p" / "red.png", red);
    WritePng(dir / "q" / "blue.png", blue);
    const std::string p = (dir / "p" / "red.png").string(), q = (dir / "q" / "blue.png").string();
    fs::create_symlink("nowhere", dir / "dangling");
    WriteFile(dir / "file", "x");
    const struct {
        const char* what;
        bool redExists;
        std::vector<std::string> args;
        std::string fragment;
        int status;
    } cases[] = {
        {"a link to an existing output", true, {"--out-dir", (dir / "o3").string(), p, q},
         "would both be written to", 2},
        {"a link to an output not made yet", false, {"--out-dir", (dir / "o3").string(), p, q},
         "would both be written to", 2},
        {"--out-dir a dangling link", false, {"--out-dir", (dir / "dangling").string(), p},
         "it is a symbolic link to nowhere, which does not exist", 1},
        {"--out-dir a file", false, {"--out-dir", (dir / "file").string(), p},
         "a file of that name exists, and it is not a folder", 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "o3");
        fs::create_directories(dir / "o3");
        fs::create_symlink("red.png", dir / "o3" / "blue.png");
        if (c.redExists)
            WriteFile(dir / "o3" / "red.png", "old");
        std::vector<std::string> args = {"apply", "solarize"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult result = Velfx(args);
        EXPECT_EQ(result.status, c.status) << c.what;
        ExpectOneLineError(result.err, c.fragment, c.what);
        EXPECT_EQ(fs::exists(dir / "o3" / "red.png") ? ReadFile(dir / "o3" / "red.png") : "none",
                  c.redExists ? "old" : "none")
            << c.what;
    }
}

}  // namespace
