// velfx for batches and render farms, end to end: many images into one folder, and a long raw
// stream cut into segments rendered as separate jobs. Expected bytes come from the module
// loaded directly.
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "PngFiles.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace testfiles;

// Every path under `dir` with its content, to show that nothing was touched.
std::vector<std::string> Snapshot(const fs::path& dir)
{
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string line = entry.path().string();
        if (entry.is_regular_file() && !entry.is_symlink())
            line += "=" + ReadFile(entry.path());
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Opens the pipe `fifo` for writing as soon as a reader has it open; -1 if none does in time.
int OpenOnceRead(const fs::path& fifo, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void WriteAndClose(int fd, const std::string& bytes)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    close(fd);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

class VelfxBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        // Effects whose bytes depend on the seed: the ones that show seeds are right.
        const Picture probe = RandomPicture(9, 5, 1);
        for (int i = 0; i < module.GetEffectCount(); ++i) {
            if (!EffectHandle(module, i))
                continue;
            creatable.push_back(i);
            if (RenderPicture(module, i, probe, 1) != RenderPicture(module, i, probe, 2))
                seeded.push_back(i);
        }
        ASSERT_FALSE(seeded.empty());
    }

    static ProgramResult Velfx(const std::vector<std::string>& args,
                               const std::string& input = std::string())
    {
        return RunProgram(VELFX_PATH, args, input);
    }

    // `count` random frames into `frames`; returns them back to back, as a raw stream.
    static std::string RandomStream(std::vector<Picture>& frames, int count, long width,
                                    long height, unsigned fill)
    {
        std::string stream;
        for (int i = 0; i < count; ++i) {
            frames.push_back(RandomPicture(width, height, fill + unsigned(i)));
            stream += AsString(frames.back().pixels);
        }
        return stream;
    }

    // Frame i of `frames` rendered with seed + i * step, mod 2^32, back to back.
    std::string RenderStream(int index, const std::vector<Picture>& frames, std::uint32_t seed,
                             std::uint32_t step) const
    {
        std::string stream;
        for (std::size_t i = 0; i < frames.size(); ++i)
            stream += AsString(RenderPicture(module, index, frames[i],
                                             seed + static_cast<std::uint32_t>(i) * step));
        return stream;
    }

    LoadedModule module;
    std::vector<int> creatable;
    std::vector<int> seeded;
    const testfiles::TempFolder dir{"velfx-batch"};
};

TEST_F(VelfxBatchTest, RendersEveryImageUnderItsOwnNameWithOneSeed)
{
    // Pictures of different sizes in two folders; the .jpg holds a PNG, as the content decides
    // how an input is read and the name how its output is written. On one thread a worker's
    // frames shrink, grow, and take the bytes of the first image in another shape (six).
    const struct {
        const char* path;
        long width, height;
    } images[] = {{"a/one.png", 13, 7},   {"a/two.PNG", 5, 9},    {"b/three.png", 1, 1},
                  {"b/four.png", 64, 3},  {"b/five.jpg", 16, 16}, {"b/six.png", 7, 13}};
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    std::vector<Picture> pictures;
    std::vector<std::string> inputs;
    for (const auto& image : images) {
        pictures.push_back(RandomPicture(image.width, image.height, 10 + unsigned(inputs.size())));
        WritePng(dir / image.path, pictures.back());
        inputs.push_back((dir / image.path).string());
    }

    for (const char* threads : {"1", "3", "16"}) {
        for (int index : creatable) {
            const fs::path out = dir / ("out-" + std::to_string(index) + "-" + threads) / "new";
            std::vector<std::string> args = {"apply",     std::to_string(index), "--out-dir",
                                             out.string(), "--seed",           "3000000000",
                                             "--threads", threads};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const std::string what = "effect " + std::to_string(index) + ", threads " + threads;
            const ProgramResult result = Velfx(args);
            ASSERT_EQ(result.status, 0) << what << ": " << result.err;
            EXPECT_EQ(result.err, "") << what;
            EXPECT_EQ(result.out, "") << what;

            std::vector<std::string> written;
            for (const auto& entry : fs::directory_iterator(out))
                written.push_back(entry.path().filename().string());
            std::sort(written.begin(), written.end());
            EXPECT_EQ(written, (std::vector<std::string>{"five.jpg", "four.png", "one.png",
                                                         "six.png", "three.png", "two.PNG"}))
                << what << ": one output per input, nothing else";
            for (std::size_t i = 0; i < pictures.size(); ++i) {
                const fs::path output = out / fs::path(images[i].path).filename();
                if (output.extension() == ".jpg") {
                    EXPECT_EQ(ReadFile(output).substr(0, 3), "\xFF\xD8\xFF") << what;
                    continue;
                }
                EXPECT_TRUE(ReadPng(output).pixels ==
                            RenderPicture(module, index, pictures[i], 3000000000u))
                    << what << ": " << output;
            }
        }
    }
}

TEST_F(VelfxBatchTest, ReportsEachFailedImageAndRendersTheRest)
{
    const std::string index = std::to_string(creatable.front());
    Picture first = RandomPicture(6, 4, 1), second = RandomPicture(3, 8, 2);
    WritePng(dir / "first.png", first);
    WritePng(dir / "second.png", second);
    const std::string png = ReadFile(dir / "first.png");
    WriteFile(dir / "damaged.png", png.substr(0, png.size() / 2));
    WriteFile(dir / "notes.jpg", "not a picture\n");
    fs::create_directories(dir / "out");
    WriteFile(dir / "out" / "damaged.png", "old");
    const std::string d = dir.string() + "/";

    for (const char* threads : {"1", "4"}) {
        const ProgramResult result =
            Velfx({"apply", index, "--out-dir", d + "out", "--threads", threads, d + "first.png",
                   d + "missing.png", d + "damaged.png", d + "notes.jpg", d + "second.png"});
        EXPECT_EQ(result.status, 1) << threads;
        std::vector<std::string> lines = Lines(result.err);
        ASSERT_EQ(lines.size(), 4u) << threads << ":\n" << result.err;
        EXPECT_EQ(lines.back(), "velfx: 3 of 5 images failed");
        lines.pop_back();
        // Workers finish in any order; each failure has a line of its own naming its file.
        for (const char* name : {"missing.png", "damaged.png", "notes.jpg"}) {
            const std::string file = d + name;
            const auto count =
                std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.rfind("velfx: ", 0) == 0 && line.find(file) != std::string::npos;
                });
            EXPECT_EQ(count, 1) << threads << ": " << name << " in:\n" << result.err;
        }
        EXPECT_TRUE(ReadPng(dir / "out" / "first.png").pixels ==
                    RenderPicture(module, creatable.front(), first, 0));
        EXPECT_TRUE(ReadPng(dir / "out" / "second.png").pixels ==
                    RenderPicture(module, creatable.front(), second, 0));
        EXPECT_EQ(ReadFile(dir / "out" / "damaged.png"), "old") << "a failure keeps the old file";
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(dir / "out"))
            written.push_back(entry.path().filename().string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (std::vector<std::string>{"damaged.png", "first.png", "second.png"}))
            << "no temporary file left behind";
    }

    // A folder that cannot be made stops the batch as a whole.
    const ProgramResult result =
        Velfx({"apply", index, "--out-dir", d + "first.png/sub", d + "second.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("cannot create folder " + d + "first.png/sub"), std::string::npos)
        << result.err;
}

TEST_F(VelfxBatchTest, HoldsNoMoreThanTImagesAtOnce)
{
    // The images are pipes fed by the test: an image is in flight from the moment velfx opens
    // its pipe until the test closes it, so the pipes velfx has open are the images it holds.
    constexpr int kImages = 4;
    const auto patience = std::chrono::seconds(20);
    Picture picture = RandomPicture(5, 3, 1);
    WritePng(dir / "source.png", picture);
    const std::string png = ReadFile(dir / "source.png");
    std::vector<fs::path> pipes;
    std::vector<std::string> args = {"apply",     std::to_string(creatable.front()),
                                     "--out-dir", (dir / "out").string(),
                                     "--threads", "2"};
    for (int i = 0; i < kImages; ++i) {
        pipes.push_back(dir / ("in" + std::to_string(i) + ".png"));
        ASSERT_EQ(mkfifo(pipes.back().c_str(), 0600), 0);
        args.push_back(pipes.back().string());
    }
    ProgramResult result;
    std::thread run([&] { result = Velfx(args); });

    std::vector<int> held(kImages, -1);
    std::vector<bool> fed(kImages, false);
    auto take = [&](int i) {
        held[i] = OpenOnceRead(pipes[i], patience);
        EXPECT_GE(held[i], 0) << "velfx never opened image " << i;
    };
    auto feed = [&](int i) {
        if (held[i] >= 0)
            WriteAndClose(held[i], png);
        fed[i] = true;
    };
    // Opening an image velfx has not opened yet fails; one it has is fed, so that it goes on.
    auto expectUnopened = [&](int i) {
        const int fd = open(pipes[i].c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_LT(fd, 0) << "image " << i << " is open while two others are in flight";
        if (fd >= 0) {
            WriteAndClose(fd, png);
            fed[i] = true;
        }
    };
    take(0);
    take(1);
    expectUnopened(2);
    expectUnopened(3);
    feed(0);  // one image done: its worker takes the next
    if (!fed[2]) {
        take(2);
        expectUnopened(3);
    }
    for (int i = 1; i < kImages; ++i) {
        if (!fed[i] && held[i] < 0)
            take(i);
        if (!fed[i])
            feed(i);
    }
    run.join();
    EXPECT_EQ(result.status, 0) << result.err;
    for (const fs::path& pipe : pipes)
        EXPECT_TRUE(ReadPng(dir / "out" / pipe.filename()).pixels ==
                    RenderPicture(module, creatable.front(), picture, 0))
            << pipe;
}

TEST_F(VelfxBatchTest, RefusesClashesAndOverwritesBeforeWritingAnything)
{
    Picture picture = RandomPicture(4, 4, 1);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "linked");
    WritePng(dir / "a" / "x.png", picture);
    WritePng(dir / "b" / "x.png", picture);
    WritePng(dir / "b" / "X.PNG", picture);
    WritePng(dir / "b" / "y.png", picture);
    fs::create_directories(dir / "c");
    WritePng(dir / "c" / "x.png", picture);
    fs::create_directory_symlink(dir / "a", dir / "alias");
    fs::create_symlink(dir / "a" / "x.png", dir / "b" / "link.png");
    fs::create_hard_link(dir / "a" / "x.png", dir / "linked" / "x.png");
    const std::string d = dir.string() + "/";
    const std::string out = d + "out";

    const struct {
        std::vector<std::string> args;  // after "apply 1"
        std::string fragment;
    } cases[] = {
        {{"--out-dir", out, d + "a/x.png", d + "b/y.png", d + "b/x.png"},
         "'" + d + "a/x.png' and '" + d + "b/x.png' would both be written to " + out + "/x.png"},
        {{"--out-dir", out, d + "b/x.png", d + "b/X.PNG"}, "would both be written"},
        {{"--out-dir", out, d + "a/x.png", d + "a/x.png"}, "would both be written"},
        {{"--out-dir", d + "a", d + "b/y.png", d + "a/x.png"},
         "the output " + d + "a/x.png would replace the input '" + d + "a/x.png'"},
        {{"--out-dir", d + "b/../a/.", d + "a/x.png"}, "would replace the input"},
        {{"--out-dir", d + "alias", d + "a/x.png"}, "would replace the input"},
        {{"--out-dir", d + "linked", d + "a/x.png"}, "would replace the input"},
        // Another input, through a link of another name.
        {{"--out-dir", d + "a", d + "b/link.png", d + "c/x.png"},
         "the output " + d + "a/x.png would replace the input '" + d + "b/link.png'"},
        {{"--out-dir", out, d + "a/x.png", d + "a/x.bmp"}, "'" + d + "a/x.bmp'"},
        {{"--out-dir", out, d + "a/x"}, "must end in .png, .jpg or .jpeg"},
        {{"--out-dir", out, d + "a/"}, "'" + d + "a/' names no file"},
        {{"--out-dir", out, d + ".."}, "names no file"},
        {{"--out-dir", out}, "missing operand"},
        {{"--out-dir", "", d + "a/x.png"}, "--out-dir needs a folder"},
        {{"--out-dir", out, "--raw", "4x4"}, "--out-dir"},
        {{"--out-dir", out, "--seed-step", "2", d + "a/x.png"}, "--seed-step"},
        {{"--out-dir", out, "--first-frame", "2", d + "a/x.png"}, "--first-frame"},
        {{"--first-frame", "2", d + "a/x.png", out + ".png"}, "--first-frame"},
        {{"--threads", "2", d + "a/x.png", out + ".png"}, "--threads"},
    };
    const std::vector<std::string> before = Snapshot(dir);
    for (const auto& c : cases) {
        std::vector<std::string> args = {"apply", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string what;
        for (const std::string& arg : c.args)
            what += arg + " ";
        const ProgramResult result = Velfx(args);
        EXPECT_EQ(result.status, 2) << what << "\n" << result.err;
        EXPECT_EQ(result.err.rfind("velfx: ", 0), 0u) << what << ": " << result.err;
        EXPECT_EQ(Lines(result.err).size(), 1u) << what << ": " << result.err;
        EXPECT_NE(result.err.find(c.fragment), std::string::npos)
            << what << ": expected '" << c.fragment << "' in: " << result.err;
        EXPECT_EQ(Snapshot(dir), before) << what << ": nothing may be written";
    }
}

// Frame i of a run that starts at frame F renders with seed N + (F + i) x K, mod 2^32. The
// seeds below are worked out by hand from that rule.
TEST_F(VelfxBatchTest, FirstFrameSeedsEachFrameAsInTheWholeVideo)
{
    const struct {
        const char* seed;
        const char* step;
        const char* first;
        std::uint32_t seeds[3];  // of frames 0, 1, 2
        const char* threads;
    } cases[] = {
        {"10", "3", "5", {25, 28, 31}, "1"},
        {"10", "3", "0", {10, 13, 16}, "3"},
        {"4294967295", "2", "2147483648", {4294967295u, 1, 3}, "2"},  // (F + i) x K passes 2^32
        {"0", "1", "4294967295", {4294967295u, 0, 1}, "3"},           // F + i passes 2^32
        {"7", "1000003", "18446744073709551615", {4293967300u, 7, 1000010}, "1"},  // and 2^64
        {"100", "0", "12345", {100, 100, 100}, "2"},
    };
    std::vector<Picture> frames;
    std::string input;
    for (unsigned i = 0; i < 3; ++i) {
        frames.push_back(RandomPicture(13, 7, 20 + i));
        input += AsString(frames.back().pixels);
    }
    for (const auto& c : cases) {
        for (int index : seeded) {
            std::string expected;
            for (int i = 0; i < 3; ++i)
                expected += AsString(RenderPicture(module, index, frames[i], c.seeds[i]));
            const ProgramResult result =
                Velfx({"apply", std::to_string(index), "--raw", "13x7", "--seed", c.seed,
                       "--seed-step", c.step, "--first-frame", c.first, "--threads", c.threads},
                      input);
            const std::string what = "effect " + std::to_string(index) + ", seed " + c.seed +
                                     ", step " + c.step + ", first frame " + c.first;
            EXPECT_EQ(result.status, 0) << what << ": " << result.err;
            EXPECT_TRUE(result.out == expected) << what;
        }
    }
    for (const char* bad : {"18446744073709551616", "-1", "1e3", ""}) {
        const ProgramResult result = Velfx({"apply", "0", "--raw", "13x7", "--first-frame", bad});
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_NE(result.err.find("--first-frame"), std::string::npos) << bad << ": " << result.err;
    }
}

// --frames F:N picks frames of a file by number: the frames F to F + N - 1 that the file
// holds, each seeded as it is in the whole file; any other outcome is a failure that leaves
// the output as it was.
TEST_F(VelfxBatchTest, FramesRendersTheFramesAFileHoldsOrFails)
{
    constexpr long kWidth = 5, kHeight = 3;  // 60 bytes a frame
    constexpr int kFrames = 7;
    std::vector<Picture> frames;
    const std::string stream = RandomStream(frames, kFrames, kWidth, kHeight, 300);
    WriteFile(dir / "whole.raw", stream);
    WriteFile(dir / "cut.raw", stream + std::string(50, '\x11'));  // 50 bytes of frame 7
    WriteFile(dir / "empty.raw", "");
    WriteFile(dir / "short.raw", std::string(50, '\x22'));  // only a cut frame 0
    const std::string d = dir.string() + "/";
    const std::string holdsWhole = "whole.raw holds 7 frames of 60 bytes (0 to 6); ";
    const std::string holdsCut =
        "cut.raw holds 7 whole frames of 60 bytes (0 to 6) and 50 bytes of frame 7; ";

    const struct {
        const char* file;
        std::string range;
        int status;
        int first, count;  // the input's frames expected when status is 0
        std::string message;  // when status is not 0
        std::vector<std::string> more = {};  // further arguments
    } cases[] = {
        {"whole.raw", "0:3", 0, 0, 3, ""},
        {"whole.raw", "2:3", 0, 2, 3, ""},
        {"whole.raw", "5:3", 0, 5, 2, ""},  // the last segment is short
        {"whole.raw", "6:1", 0, 6, 1, ""},
        {"whole.raw", "0:18446744073709551615", 0, 0, 7, ""},
        {"whole.raw", "0000000004:02", 0, 4, 2, ""},  // as seq -w pads them
        {"cut.raw", "4:3", 0, 4, 3, ""},  // the cut frame is outside the range
        // --first-frame still numbers the seeds: input frame 0 is frame 100 of the video.
        {"whole.raw", "3:2", 0, 3, 2, "", {"--first-frame", "100"}},
        {"whole.raw", "7:1", 1, 0, 0, holdsWhole + "--frames 7:1 starts past its end"},
        {"whole.raw", "18446744073709551615:1", 1, 0, 0,
         holdsWhole + "--frames 18446744073709551615:1 starts past its end"},
        {"cut.raw", "4:4", 1, 0, 0, holdsCut + "--frames 4:4 includes that cut frame"},
        {"cut.raw", "7:1", 1, 0, 0, holdsCut + "--frames 7:1 includes that cut frame"},
        {"cut.raw", "8:1", 1, 0, 0, holdsCut + "--frames 8:1 starts past its end"},
        {"empty.raw", "0:1", 1, 0, 0, "empty.raw holds no frames (it is empty); --frames 0:1"},
        {"short.raw", "0:1", 1, 0, 0,
         "short.raw holds 0 whole frames of 60 bytes and 50 bytes of frame 0; --frames 0:1 "
         "includes that cut frame"},
        {"missing.raw", "0:1", 1, 0, 0, "cannot read " + d + "missing.raw"},
        {"", "0:1", 1, 0, 0, "cannot read " + d + ": Is a directory"},
        {"whole.raw", "3", 2, 0, 0, "--frames wants FIRST:COUNT (for example 250:250), not '3'"},
        {"whole.raw", "3:0", 2, 0, 0, "--frames' count must be a number from 1 to"},
        {"whole.raw", "3:", 2, 0, 0, "--frames' count"},
        {"whole.raw", ":3", 2, 0, 0, "--frames' first frame must be a number from 0 to"},
        {"whole.raw", "-1:3", 2, 0, 0, "'-1'"},
        {"whole.raw", "1:2:3", 2, 0, 0, "not '2:3'"},
        {"whole.raw", "18446744073709551616:1", 2, 0, 0, "--frames' first frame"},
    };
    for (const auto& c : cases) {
        for (const char* threads : {"1", "3"}) {
            const std::string what = std::string(c.file) + " --frames " + c.range + ", threads " +
                                     threads;
            WriteFile(dir / "out.raw", "old");
            std::vector<std::string> args = {"apply", std::to_string(seeded.front()), "--raw",
                                             "5x3", "--seed", "7", "--seed-step", "3",
                                             "--threads", threads, "--frames", c.range};
            args.insert(args.end(), c.more.begin(), c.more.end());
            args.push_back(d + c.file);
            args.push_back(d + "out.raw");
            const ProgramResult result = Velfx(args);
            ASSERT_EQ(result.status, c.status) << what << ": " << result.err;
            if (c.status != 0) {
                EXPECT_EQ(Lines(result.err).size(), 1u) << what << ": " << result.err;
                EXPECT_NE(result.err.find(c.message), std::string::npos)
                    << what << ": expected '" << c.message << "' in: " << result.err;
                EXPECT_EQ(ReadFile(dir / "out.raw"), "old") << what << ": nothing written";
                continue;
            }
            EXPECT_EQ(result.err, "") << what;
            const std::uint32_t offset = c.more.empty() ? 0 : 100;
            std::string expected;
            for (int i = c.first; i < c.first + c.count; ++i)
                expected += AsString(RenderPicture(module, seeded.front(), frames[i],
                                            7 + 3 * (offset + static_cast<std::uint32_t>(i))));
            EXPECT_TRUE(ReadFile(dir / "out.raw") == expected) << what;
        }
    }

    // The file can come as stdin too; a pipe cannot be counted, so it is refused.
    const std::string velfx = std::string("'") + VELFX_PATH + "'";
    const ProgramResult fromFile = RunProgram(
        "/bin/sh", {"-c", velfx + " apply 0 --raw 5x3 --frames 6:2 - - < " + d + "whole.raw"});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_TRUE(fromFile.out == AsString(RenderPicture(module, 0, frames[6], 6)))
        << "stdin as a file";
    const ProgramResult piped =
        Velfx({"apply", "0", "--raw", "5x3", "--frames", "0:1", "-", d + "out.raw"}, stream);
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("--frames 0:1 picks frames from a file, and stdin is a pipe"),
              std::string::npos)
        << piped.err;
    EXPECT_EQ(ReadFile(dir / "out.raw"), "old");

    // A range of frames belongs to raw streams.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", "0", "--frames", "0:1", d + "a.png", d + "b.png"},
          std::vector<std::string>{"list", "--frames", "0:1"}}) {
        const ProgramResult result = Velfx(args);
        EXPECT_EQ(result.status, 2) << args[0];
        EXPECT_NE(result.err.find("--frames"), std::string::npos) << result.err;
    }
}

// A stream in segments rendered as separate jobs on this machine, with a small frame: each job
// picks its frames out of the file with --frames, as the recipes of docs/farms.md do (the farm
// test runs those recipes themselves, over ssh and Slurm).
class VelfxSegmentTest : public VelfxBatchTest {
protected:
    static constexpr long kWidth = 9, kHeight = 5;
    static constexpr int kFrames = 23, kPerSegment = 5;  // the last segment is short

    // Runs `jobs` (a shell script) in `dir` with velfx on the PATH and W, H, N set, then
    // checks that the segments put together are the whole stream, rendered frame by frame.
    void RunSegments(const std::string& jobs)
    {
        std::vector<Picture> frames;
        const std::string input = RandomStream(frames, kFrames, kWidth, kHeight, 200);
        WriteFile(dir / "in.raw", input);
        const std::string script =
            "set -e\ncd \"$1\"\nPATH=\"$2:$PATH\"\n"
            "W=" + std::to_string(kWidth) + " H=" + std::to_string(kHeight) +
            " N=" + std::to_string(kPerSegment) + "\n"
            "FRAME=$((W * H * 4))\n"
            "LAST=$(( $(stat -c %s in.raw) / FRAME - 1 ))\n" +
            jobs +
            "cat seg-*.raw > out.raw\n";
        const std::string bin = fs::path(VELFX_PATH).parent_path().string();
        const ProgramResult result =
            RunProgram("/bin/sh", {"-c", script, "sh", dir.string(), bin});
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        std::size_t segments = 0;
        for (const auto& entry : fs::directory_iterator(dir))
            segments += entry.path().filename().string().rfind("seg-", 0) == 0;
        EXPECT_EQ(segments, std::size_t((kFrames + kPerSegment - 1) / kPerSegment));
        EXPECT_TRUE(ReadFile(dir / "out.raw") == RenderStream(0, frames, 7, 1))
            << "the segments together are one whole run";
    }
};

TEST_F(VelfxSegmentTest, GnuParallelJobsConcatenateToOneWholeRun)
{
    const bool found = RunProgram("/bin/sh", {"-c", "command -v parallel"}).status == 0;
    if (!found) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << "GNU parallel is missing (apt-get install parallel)";
        GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel); skipped";
    }
    ASSERT_NE(std::find(creatable.begin(), creatable.end(), 0), creatable.end());
    RunSegments(
        "seq -w 0 $N $LAST | parallel velfx apply film-gain --raw ${W}x$H "
        "--seed 7 --frames {}:$N --threads 1 in.raw seg-{}.raw\n");
}

TEST_F(VelfxSegmentTest, BackgroundJobsConcatenateToOneWholeRun)
{
    ASSERT_NE(std::find(creatable.begin(), creatable.end(), 0), creatable.end());
    RunSegments(
        "for F in $(seq -w 0 $N $LAST); do\n"
        "  velfx apply film-gain --raw ${W}x$H --seed 7 --frames $F:$N --threads 1 in.raw "
        "seg-$F.raw &\n"
        "done\n"
        "wait\n");
}

}  // namespace
