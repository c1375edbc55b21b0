// A raw job's manifest: its checksum against cksum's, then velfx run as a farm
// job runs it: what the manifest says must match the bytes read and written, and a manifest
// of another render stops the job before it writes anything.
#include "RunProgram.h"
#include "raw/Cksum.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace testfiles;

// `bytes` fed to Cksum whole or in pieces of `piece` bytes.
std::string CksumOf(const std::string& bytes, std::size_t piece = std::string::npos)
{
    velfx::Cksum sum;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        sum.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    return sum.Text();
}

// Against cksum's published value and the system's own cksum, whole and in pieces that start
// and end inside the eight-byte steps, with counts that need one to four bytes.
TEST(CksumTest, MatchesPosixCksumFedInAnyPieces)
{
    EXPECT_EQ(CksumOf(""), "4294967295 0");
    EXPECT_EQ(CksumOf("123456789"), "930766865 9");
    REQUIRE_PROGRAM(cksum, "cksum");
    for (std::size_t size : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(255),
                             std::size_t(256), std::size_t(70001), std::size_t(16777217)}) {
        const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
        const ProgramResult system = RunProgram(cksum, {}, bytes);
        ASSERT_EQ(system.status, 0) << system.err;
        for (std::size_t piece : {std::string::npos, std::size_t(3), std::size_t(13)}) {
            if (piece == 3 && size > 70001)
                continue;  // a piece of 3 bytes of 16 MiB takes long under the sanitizers
            EXPECT_EQ(CksumOf(bytes, piece) + "\n", system.out)
                << size << " bytes in pieces of " << piece;
        }
    }
}

constexpr long kWidth = 16;
constexpr long kHeight = 9;
constexpr std::size_t kFrameBytes = 4 * kWidth * kHeight;
constexpr int kFrames = 10;

class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        input = RandomFrames(kWidth, kHeight, kFrames, 35);
        WriteFile(dir / "in.raw", input);
    }

    // velfx apply film-gain --raw 16x9 ARGS... in the test's folder, reading `stdinBytes`.
    ProgramResult Job(std::vector<std::string> args,
                      const std::string& stdinBytes = std::string()) const
    {
        args.insert(args.begin(), {"apply", "film-gain", "--raw", "16x9"});
        return RunProgram(VELFX_PATH, args, stdinBytes, dir.string());
    }

    const TempFolder dir{"velfx-manifest"};
    std::string input;
};

// The manifest describes the job and proves both ends: the checksums are of the frames the
// range took and of the output as written, the last line is cksum's, and a range the file
// cuts short records the frames it rendered. With no range, the whole stream; from stdin, no
// input size.
TEST_F(ManifestTest, RecordsTheJobAndHashesOfWhatWasReadAndWritten)
{
    const struct {
        std::vector<std::string> args;
        std::size_t first, frames;
        std::string sizeLine, firstFrameLine;
        bool fromStdin;
    } cases[] = {
        {{"--seed", "7", "--frames", "4:4"}, 4, 4, "input-bytes 5760", "first-frame 0", false},
        {{"--seed", "7", "--frames", "8:4"}, 8, 2, "input-bytes 5760", "first-frame 0", false},
        {{"--seed", "9", "--seed-step", "3", "--first-frame", "20", "--threads", "3"}, 0, 10,
         "input-bytes 5760", "first-frame 20", false},
        {{"--seed", "9"}, 0, 10, "input-bytes -", "first-frame 0", true},
    };
    int job = 0;
    for (const auto& c : cases) {
        const std::string name = "seg" + std::to_string(job++);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--manifest", name + ".manifest", c.fromStdin ? "-" : "in.raw",
                                 name + ".raw"});
        const ProgramResult result = Job(args, c.fromStdin ? input : std::string());
        const std::string what = c.args[1] + " " + (c.args.size() > 3 ? c.args[3] : "");
        ASSERT_EQ(result.status, 0) << what << ": " << result.err;
        const std::string output = ReadFile(dir / (name + ".raw"));
        ASSERT_EQ(output.size(), c.frames * kFrameBytes) << what;
        const std::string seed = c.args[1];
        const std::string step = c.args.size() > 3 && c.args[2] == "--seed-step" ? c.args[3] : "1";
        const std::string expected =
            "velfx manifest 1\neffect film-gain\nsize 16x9\nseed " + seed + "\nseed-step " + step +
            "\namount 256/256\n" + c.sizeLine + "\n" + c.firstFrameLine + "\nframes " + std::to_string(c.first) +
            ":" + std::to_string(c.frames) + "\ninput-cksum " +
            CksumOf(input.substr(c.first * kFrameBytes, c.frames * kFrameBytes)) + "\n" +
            CksumOf(output) + " " + name + ".raw\n";
        EXPECT_EQ(ReadFile(dir / (name + ".manifest")), expected) << what;
    }
    // The last line is what cksum itself prints for the output.
    REQUIRE_PROGRAM(cksum, "cksum");
    const ProgramResult check = RunProgram(
        "/bin/sh", {"-c", "for m in seg*.manifest; do [ \"$(tail -n 1 $m)\" = \"$(" + cksum +
                              " ${m%.manifest}.raw)\" ] || echo $m; done"}, "", dir.string());
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "");
}

// A manifest already there from a job of another render stops the job before it renders:
// the segment is not made and the manifest is left as it was; the same job again (a task
// that runs twice) goes ahead. A file that is no manifest is never overwritten, and a
// manifest may not be the input or the output.
TEST_F(ManifestTest, AnotherRendersManifestStopsTheJobBeforeItRenders)
{
    ASSERT_EQ(Job({"--seed", "7", "--frames", "0:4", "--manifest", "seg.manifest", "in.raw",
                   "first.raw"}).status, 0);
    const std::string manifest = ReadFile(dir / "seg.manifest");
    WriteFile(dir / "other.raw", input.substr(0, 4 * kFrameBytes));
    WriteFile(dir / "notes.txt", "not a manifest\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    } cases[] = {
        {{"--seed", "8", "--frames", "0:4", "--manifest", "seg.manifest", "in.raw"}, 1,
         "seg.manifest is the manifest of another render ('seed 7', this job has 'seed 8')"},
        {{"--seed", "7", "--seed-step", "2", "--frames", "0:4", "--manifest", "seg.manifest",
          "in.raw"}, 1, "('seed-step 1', this job has 'seed-step 2')"},
        {{"--seed", "7", "--amount", "0.5", "--frames", "0:4", "--manifest", "seg.manifest",
          "in.raw"}, 1, "('amount 256/256', this job has 'amount 128/256')"},
        {{"--seed", "7", "--frames", "0:4", "--manifest", "seg.manifest", "other.raw"}, 1,
         "('input-bytes 5760', this job has 'input-bytes 2304')"},
        {{"--seed", "7", "--manifest", "notes.txt", "in.raw"}, 1,
         "notes.txt exists and is not a velfx manifest"},
        {{"--seed", "7", "--manifest", "in.raw", "in.raw"}, 2, "--manifest in.raw names the input"},
        {{"--seed", "7", "--manifest", "new.raw", "in.raw"}, 2, "--manifest new.raw names the input or the output"},
        {{"--manifest=", "in.raw"}, 2, "--manifest needs a file name"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("new.raw");
        const ProgramResult result = Job(args);
        EXPECT_EQ(result.status, c.status) << c.fragment << ": " << result.err;
        EXPECT_NE(result.err.find(c.fragment), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(dir / "new.raw")) << c.fragment;
    }
    EXPECT_EQ(ReadFile(dir / "seg.manifest"), manifest);
    EXPECT_EQ(ReadFile(dir / "notes.txt"), "not a manifest\n");
    // Another effect is another render too.
    const ProgramResult splash = RunProgram(
        VELFX_PATH, {"apply", "splash", "--raw", "16x9", "--seed", "7", "--frames", "0:4",
                     "--manifest", "seg.manifest", "in.raw", "new.raw"}, "", dir.string());
    EXPECT_EQ(splash.status, 1);
    EXPECT_NE(splash.err.find("('effect film-gain', this job has 'effect splash')"),
              std::string::npos) << splash.err;

    const ProgramResult again = Job({"--seed", "7", "--frames", "0:4", "--manifest",
                                     "seg.manifest", "in.raw", "again.raw"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadFile(dir / "again.raw"), ReadFile(dir / "first.raw"));
}

// A job that fails writes no manifest: one left from before stays as it was, and none is made.
TEST_F(ManifestTest, AFailedJobWritesNoManifest)
{
    WriteFile(dir / "cut.raw", input.substr(0, 3 * kFrameBytes + 100));
    const ProgramResult past = Job({"--frames", "12:4", "--manifest", "a.manifest", "in.raw", "a.raw"});
    EXPECT_EQ(past.status, 1);
    const ProgramResult cut = Job({"--frames", "0:4", "--manifest", "b.manifest", "cut.raw", "b.raw"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_FALSE(fs::exists(dir / "a.manifest"));
    EXPECT_FALSE(fs::exists(dir / "b.manifest"));
    EXPECT_FALSE(fs::exists(dir / "b.raw"));
}

}  // namespace
