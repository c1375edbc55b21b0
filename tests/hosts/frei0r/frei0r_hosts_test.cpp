// The frei0r filters inside the real hosts: ffmpeg, melt and gst-launch-1.0 render frames
// through them, compared byte for byte with velfx --raw on the same frames and seed.
#include "HostPrograms.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using hostprograms::RunWith;
using namespace testfiles;

// The filters' folder as frei0r hosts search it.
const std::string kFilters = VEL_FREI0R_DIR;

// GStreamer keeps frei0r doubles in 0..1, where a fraction v is seed floor(v * period): Film
// Gain's period is 2^22, Splash's 2^19. So 0.5 is half the period, and half the period plus
// one is 0.5 + 2^-22 (0.5000002384185791015625) or 0.5 + 2^-19 (0.5000019073486328125).
struct Fraction {
    const char* value;
    const char* seed;
};
struct Filter {
    const char* file;    // vel-film-gain: the .so, MLT's frei0r.<file>, ffmpeg's filter_name
    const char* velfx;   // the effect as velfx names it
    const char* gst;     // GStreamer's element, from the effect's name
    bool random;
    Fraction half, halfAndOne;
};
const Filter kAll[] = {{"vel-film-gain", "film-gain", "frei0r-filter-film-gain", true,
                        {"0.5", "2097152"}, {"0.5000002384185791015625", "2097153"}},
                       {"vel-solarize", "solarize", "frei0r-filter-solarize", false, {}, {}},
                       {"vel-splash", "splash", "frei0r-filter-splash", true,
                        {"0.5", "262144"}, {"0.5000019073486328125", "262145"}}};

std::vector<std::string> Frames(const std::string& bytes, std::size_t frameBytes)
{
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.push_back(bytes.substr(at, frameBytes));
    return frames;
}

class Frei0rHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
    }

    // velfx on the same frames, one seed for all (--seed-step 0).
    std::string Velfx(const Filter& filter, long width, long height, const std::string& input,
                      const std::string& seed = "0", const std::string& amount = "1") const
    {
        const ProgramResult result = RunProgram(
            VELFX_PATH, {"apply", filter.velfx, "--raw",
                         std::to_string(width) + "x" + std::to_string(height), "--seed", seed,
                         "--seed-step", "0", "--amount", amount},
            input);
        EXPECT_EQ(result.status, 0) << result.err;
        return result.out;
    }

    ProgramResult Ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& environment,
                         long width, long height, const fs::path& input,
                         const std::string& graph) const
    {
        return RunWith(environment, ffmpeg,
                       {"-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                        std::to_string(width) + "x" + std::to_string(height), "-r", "25", "-i",
                        input.string(), "-vf", graph, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    }

    // melt reads the frames from a lossless AVI that ffmpeg writes.
    fs::path AviOf(const std::string& ffmpeg, const fs::path& raw, long width, long height) const
    {
        const fs::path avi = raw.string() + ".avi";
        const ProgramResult result = RunProgram(
            ffmpeg, {"-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                     std::to_string(width) + "x" + std::to_string(height), "-r", "25", "-i",
                     raw.string(), "-c:v", "rawvideo", "-pix_fmt", "rgba", "-y", avi.string()});
        EXPECT_EQ(result.status, 0) << result.err;
        return avi;
    }

    // Runs melt with the given producer and filter arguments and returns the raw RGBA frames,
    // of which the caller expects `expected` bytes.
    std::string Melt(const std::string& melt, const std::vector<std::string>& environment,
                     const std::vector<std::string>& args, std::size_t expected) const
    {
        return hostprograms::RunMelt(melt, environment, args, dir / "melt-out.raw", expected);
    }

    // Runs gst-launch-1.0 on the raw frames with `element` and returns what reaches the file.
    std::string Gst(const std::string& gst, std::vector<std::string> environment, long width,
                    long height, const fs::path& input, const std::vector<std::string>& element)
    {
        const fs::path out = dir / "gst-out.raw";
        std::vector<std::string> args = {
            "-q", "filesrc", "location=" + input.string(), "!", "rawvideoparse",
            "width=" + std::to_string(width), "height=" + std::to_string(height), "format=rgba",
            "framerate=25/1", "!"};
        args.insert(args.end(), element.begin(), element.end());
        for (const std::string& arg : {std::string("!"), std::string("filesink"),
                                       "location=" + out.string()})
            args.push_back(arg);
        // A registry of the run's own, shared with no other test and no other filter folder.
        environment.push_back("GST_REGISTRY=" +
                              (dir / ("gst-registry-" + std::to_string(++registries) + ".bin"))
                                  .string());
        const ProgramResult result = RunWith(environment, gst, args);
        EXPECT_EQ(result.status, 0) << result.err;
        return ReadFile(out);
    }

    const testfiles::TempFolder dir{"frei0r-hosts"};
    int registries = 0;
};

// The filters of the build tree, as every test but the install one finds them.
const std::vector<std::string> kBuildTree = {"FREI0R_PATH=" + kFilters};

// ffmpeg 5.1 hands frei0r rows padded to 64 bytes, so the width is a multiple of 16.
TEST_F(Frei0rHostTest, FfmpegMatchesVelfx)
{
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    constexpr long kWidth = 336, kHeight = 181;
    const std::string input = RandomFrames(kWidth, kHeight, 4, 1);
    WriteFile(dir / "in.raw", input);
    for (const Filter& filter : kAll) {
        // ffmpeg passes filter_params unclamped: 7 is seed 7, and 1 is seed 1.
        for (const char* seed : {"7", "1"}) {
            const std::string graph =
                std::string("frei0r=") + filter.file + (filter.random ? ":" + std::string(seed) : "");
            const ProgramResult result =
                Ffmpeg(ffmpeg, kBuildTree, kWidth, kHeight, dir / "in.raw", graph);
            ASSERT_EQ(result.status, 0) << graph << ": " << result.err;
            EXPECT_EQ(result.out.size(), input.size()) << graph;
            EXPECT_TRUE(result.out == Velfx(filter, kWidth, kHeight, input, seed)) << graph;
        }
    }
}

// ffmpeg passes milliseconds; a frame without a time stamp (here forced by setpts) falls back
// to the instance's frame count.
TEST_F(Frei0rHostTest, FfmpegAnimatedIsReproducibleAndMovesWithTime)
{
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    constexpr long kWidth = 336, kHeight = 181;
    const std::string frame = RandomFrames(kWidth, kHeight, 1, 2);
    WriteFile(dir / "in.raw", frame + frame + frame + frame);
    for (const char* graph : {"frei0r=vel-film-gain:7|y", "setpts=0/0,frei0r=vel-film-gain:7|y,setpts=N"}) {
        const ProgramResult first = Ffmpeg(ffmpeg, kBuildTree, kWidth, kHeight, dir / "in.raw", graph);
        const ProgramResult second = Ffmpeg(ffmpeg, kBuildTree, kWidth, kHeight, dir / "in.raw", graph);
        ASSERT_EQ(first.status, 0) << graph << ": " << first.err;
        EXPECT_TRUE(first.out == second.out) << graph << ": two runs, the same bytes";
        const std::vector<std::string> frames = Frames(first.out, frame.size());
        ASSERT_EQ(frames.size(), 4u) << graph;
        for (std::size_t i = 1; i < frames.size(); ++i)
            EXPECT_FALSE(frames[i] == frames[i - 1]) << graph << ": frames " << i - 1 << ", " << i;
    }
}

// melt passes the odd size through exactly, and renders two frames at once (real_time=-2),
// each thread on an instance of its own.
TEST_F(Frei0rHostTest, MeltMatchesVelfx)
{
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    constexpr long kWidth = 323, kHeight = 181;
    const std::string input = RandomFrames(kWidth, kHeight, 4, 3);
    WriteFile(dir / "in.raw", input);
    const fs::path avi = AviOf(ffmpeg, dir / "in.raw", kWidth, kHeight);
    for (const Filter& filter : kAll) {
        std::vector<std::string> args = {avi.string(), "-filter", std::string("frei0r.") + filter.file};
        if (filter.random)
            args.push_back("seed=7");
        const std::string out = Melt(melt, kBuildTree, args, input.size());
        EXPECT_TRUE(out == Velfx(filter, kWidth, kHeight, input, "7")) << filter.file;
    }
}

// MLT's `threads` splits a frame into horizontal slices rendered at once on one instance, each
// slice as a frame of its own. The slices of a frame are consecutive rows, so velfx renders the
// same bytes as frames of a quarter of the height.
TEST_F(Frei0rHostTest, MeltSlicesRenderOnOneInstanceAtOnce)
{
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    constexpr long kWidth = 323, kHeight = 180, kSlices = 4;
    const std::string input = RandomFrames(kWidth, kHeight, 4, 4);
    WriteFile(dir / "in.raw", input);
    const fs::path avi = AviOf(ffmpeg, dir / "in.raw", kWidth, kHeight);
    for (const Filter& filter : kAll) {
        const std::string out = Melt(melt, {"FREI0R_PATH=" + kFilters, "MLT_SLICES_COUNT=4"},
                                     {avi.string(), "-filter", std::string("frei0r.") + filter.file,
                                      "seed=7", "threads=" + std::to_string(kSlices)},
                                     input.size());
        EXPECT_TRUE(out == Velfx(filter, kWidth, kHeight / kSlices, input, "7")) << filter.file;
    }
}

// melt passes seconds, the filter's position over the frame rate. A playlist of two cuts, each
// with the filter attached, renders times 0 and 1 twice: frames 2 and 3 repeat 0 and 1.
TEST_F(Frei0rHostTest, MeltAnimatedRepeatsTimesRenderedTwice)
{
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    constexpr long kWidth = 323, kHeight = 181;
    const std::string frame = RandomFrames(kWidth, kHeight, 1, 5);
    std::string input;
    for (int i = 0; i < 6; ++i)
        input += frame;
    WriteFile(dir / "in.raw", input);
    const fs::path avi = AviOf(ffmpeg, dir / "in.raw", kWidth, kHeight);
    for (const char* file : {"vel-film-gain", "vel-splash"}) {
        const std::string filter = std::string("frei0r.") + file;
        const std::vector<std::string> args = {
            avi.string(), "in=2", "out=3", "-attach-cut", filter, "seed=7", "animated=1",
            avi.string(), "in=0", "out=5", "-attach-cut", filter, "seed=7", "animated=1"};
        const std::size_t expected = 8 * frame.size();
        const std::string out = Melt(melt, kBuildTree, args, expected);
        const std::vector<std::string> frames = Frames(out, frame.size());
        ASSERT_EQ(frames.size(), 8u) << file;
        EXPECT_TRUE(frames[2] == frames[0]) << file << ": time 0 twice";
        EXPECT_TRUE(frames[3] == frames[1]) << file << ": time 1 twice";
        for (std::size_t i = 3; i < frames.size(); ++i)
            EXPECT_FALSE(frames[i] == frames[i - 1]) << file << ": frames " << i - 1 << ", " << i;
        EXPECT_TRUE(Melt(melt, kBuildTree, args, expected) == out) << file << ": again";
    }
}

// GStreamer keeps frei0r doubles in 0..1, so the seed goes in as a fraction of the effect's
// period; fractions one period's step apart are neighbouring seeds, with different frames.
// Solarize, with no parameters, loads too.
TEST_F(Frei0rHostTest, GstreamerMatchesVelfx)
{
    REQUIRE_PROGRAM(gst, "gst-launch-1.0");
    constexpr long kWidth = 323, kHeight = 181;
    const std::string input = RandomFrames(kWidth, kHeight, 4, 6);
    WriteFile(dir / "in.raw", input);
    for (const Filter& filter : kAll) {
        if (!filter.random) {
            const std::string out = Gst(gst, kBuildTree, kWidth, kHeight, dir / "in.raw", {filter.gst});
            EXPECT_TRUE(out == Velfx(filter, kWidth, kHeight, input)) << filter.gst;
            continue;
        }
        std::vector<std::string> frames;
        for (const Fraction& fraction : {filter.half, filter.halfAndOne}) {
            const std::string out = Gst(gst, kBuildTree, kWidth, kHeight, dir / "in.raw",
                                        {filter.gst, std::string("seed=") + fraction.value});
            EXPECT_EQ(out.size(), input.size()) << filter.gst << " seed=" << fraction.value;
            EXPECT_TRUE(out == Velfx(filter, kWidth, kHeight, input, fraction.seed))
                << filter.gst << " seed=" << fraction.value;
            frames.push_back(out.substr(0, 4 * kWidth * kHeight));
        }
        EXPECT_FALSE(frames[0] == frames[1]) << filter.gst << ": neighbouring fractions";
    }
}

// GStreamer passes seconds, the buffer's time stamp.
TEST_F(Frei0rHostTest, GstreamerAnimatedIsReproducibleAndMovesWithTime)
{
    REQUIRE_PROGRAM(gst, "gst-launch-1.0");
    constexpr long kWidth = 323, kHeight = 181;
    const std::string frame = RandomFrames(kWidth, kHeight, 1, 7);
    WriteFile(dir / "in.raw", frame + frame + frame + frame);
    const std::vector<std::string> element = {"frei0r-filter-splash", "seed=0.5", "animated=true"};
    const std::string first = Gst(gst, kBuildTree, kWidth, kHeight, dir / "in.raw", element);
    const std::string second = Gst(gst, kBuildTree, kWidth, kHeight, dir / "in.raw", element);
    EXPECT_TRUE(first == second) << "two runs, the same bytes";
    const std::vector<std::string> frames = Frames(first, frame.size());
    ASSERT_EQ(frames.size(), 4u);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_FALSE(frames[i] == frames[i - 1]) << "frames " << i - 1 << ", " << i;
}

// Amount, the last parameter of every filter: each host mixes as velfx --amount does, and
// amount 1 is the render of a filter without it. ffmpeg takes it by place, melt and GStreamer
// by name; ffmpeg's switches are y and n. GStreamer gets the seed as the fraction it can take.
TEST_F(Frei0rHostTest, AmountInFfmpegMeltAndGstreamerMatchesVelfx)
{
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(gst, "gst-launch-1.0");
    constexpr long kWidth = 336, kHeight = 181;
    const std::string input = RandomFrames(kWidth, kHeight, 3, 10);
    WriteFile(dir / "in.raw", input);
    const fs::path avi = AviOf(ffmpeg, dir / "in.raw", kWidth, kHeight);
    for (const Filter& filter : kAll) {
        const std::string unmixed = Velfx(filter, kWidth, kHeight, input, "7");
        for (const char* amount : {"0.5", "1"}) {
            const std::string what = std::string(filter.file) + ", amount " + amount;
            const std::string expected = Velfx(filter, kWidth, kHeight, input, "7", amount);
            if (std::string(amount) == "1")
                EXPECT_TRUE(expected == unmixed) << what;
            else
                EXPECT_FALSE(expected == unmixed) << what;

            const std::string graph = std::string("frei0r=") + filter.file + ":" +
                                      (filter.random ? "7|n|" : "") + amount;
            const ProgramResult viaFfmpeg =
                Ffmpeg(ffmpeg, kBuildTree, kWidth, kHeight, dir / "in.raw", graph);
            ASSERT_EQ(viaFfmpeg.status, 0) << graph << ": " << viaFfmpeg.err;
            EXPECT_TRUE(viaFfmpeg.out == expected) << "ffmpeg, " << graph;

            std::vector<std::string> args = {avi.string(), "-filter",
                                             std::string("frei0r.") + filter.file,
                                             std::string("amount=") + amount};
            if (filter.random)
                args.push_back("seed=7");
            EXPECT_TRUE(Melt(melt, kBuildTree, args, input.size()) == expected) << "melt, " << what;

            std::vector<std::string> element = {filter.gst, std::string("amount=") + amount};
            std::string seed = "7";
            if (filter.random) {
                element.push_back(std::string("seed=") + filter.half.value);
                seed = filter.half.seed;
            }
            EXPECT_TRUE(Gst(gst, kBuildTree, kWidth, kHeight, dir / "in.raw", element) ==
                        Velfx(filter, kWidth, kHeight, input, seed, amount))
                << "gst-launch-1.0, " << what;
        }
    }
}

// The amount's commands of docs/velfx.md and docs/video-tools.md, each cut from its document
// and run by bash in a folder with the frames they name: velfx, ffmpeg and melt give one set of
// bytes, GStreamer (whose seed is the fraction 0.5) velfx's for that seed.
TEST_F(Frei0rHostTest, TheDocumentedAmountCommandsOfVelfxFfmpegMeltAndGstreamerAgree)
{
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(gst, "gst-launch-1.0");
    REQUIRE_PROGRAM(awk, "awk");
    constexpr long kWidth = 336, kHeight = 181;
    const std::string input = RandomFrames(kWidth, kHeight, 3, 11);
    WriteFile(dir / "in.raw", input);
    fs::rename(AviOf(ffmpeg, dir / "in.raw", kWidth, kHeight), dir / "in.avi");
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::vector<std::string> environment = {
        "PATH=" + fs::path(VELFX_PATH).parent_path().string() + ":" + path,
        "HOME=" + dir.string(), "FREI0R_PATH=" + kFilters,
        "GST_REGISTRY=" + (dir / "registry.bin").string()};
    const struct {
        const char* document;
        const char* block;
        const char* output;
    } blocks[] = {{DOCS_DIR "/velfx.md", "velfx", "half.raw"},
                  {DOCS_DIR "/video-tools.md", "ffmpeg", "ffmpeg-half.raw"},
                  {DOCS_DIR "/video-tools.md", "melt", "melt-half.raw"},
                  {DOCS_DIR "/video-tools.md", "gstreamer", "gst-half.raw"}};
    for (const auto& b : blocks) {
        const ProgramResult cut = RunProgram(
            awk, {"-v", std::string("mark=<!-- amount: ") + b.block + " -->", "-f", DOC_BLOCK_AWK,
                    b.document});
        ASSERT_EQ(cut.status, 0) << cut.err;
        ASSERT_NE(cut.out.find(b.output), std::string::npos)
            << b.document << " has no block marked amount: " << b.block << " writing " << b.output;
        // melt now and then hangs or stops short on a loaded machine (HostPrograms.h): such a
        // run is made again.
        ProgramResult run;
        for (int attempt = 0; attempt < 3; ++attempt) {
            fs::remove(dir / b.output);
            std::vector<std::string> args = environment;
            for (const std::string& arg : {std::string("bash"), std::string("-euo"),
                                           std::string("pipefail"), std::string("-c"), cut.out})
                args.push_back(arg);
            run = RunProgram("/usr/bin/env", args, std::string(), dir.string(),
                             std::chrono::seconds(60));
            if (!run.timedOut && (run.status != 0 || ReadFile(dir / b.output).size() == input.size()))
                break;
        }
        EXPECT_EQ(run.status, 0) << b.block << ":\n" << cut.out << run.err;
    }
    const Filter& filmGain = kAll[0];
    const std::string half = ReadFile(dir / "half.raw");
    EXPECT_TRUE(half == Velfx(filmGain, kWidth, kHeight, input, "7", "0.5"));
    EXPECT_FALSE(half == Velfx(filmGain, kWidth, kHeight, input, "7"));
    EXPECT_TRUE(ReadFile(dir / "ffmpeg-half.raw") == half) << "ffmpeg";
    EXPECT_TRUE(ReadFile(dir / "melt-half.raw") == half) << "melt";
    EXPECT_TRUE(ReadFile(dir / "gst-half.raw") ==
                Velfx(filmGain, kWidth, kHeight, input, filmGain.half.seed, "0.5"))
        << "GStreamer";
}

// gst-inspect-1.0 shows the filter's explanation and the seed as GStreamer's 0 .. 1 property
// can take it, with amount among the properties.
TEST_F(Frei0rHostTest, GstInspectShowsTheTextsForGstreamer)
{
    REQUIRE_PROGRAM(inspect, "gst-inspect-1.0");
    std::vector<std::string> environment = kBuildTree;
    environment.push_back("GST_REGISTRY=" + (dir / "registry.bin").string());
    const ProgramResult shown = RunWith(environment, inspect, {"frei0r-filter-film-gain"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    for (const char* text : {"Adds film grain to the picture.", "every value from 0 to 1",
                             "4194304", "amount", "1 is the full effect"})
        EXPECT_NE(shown.out.find(text), std::string::npos) << text << " in\n" << shown.out;
    EXPECT_EQ(shown.out.find("velfx --seed"), std::string::npos) << shown.out;
}

// With the module missing, every host says so in the filter's line naming the files looked
// for, and GStreamer still registers the elements: its registry keeps what its first scan
// found until the filter files change, so the module put back later works at once. melt, as
// is its way, renders on without the filter; the line is said once per load, not per frame.
TEST_F(Frei0rHostTest, AMissingModuleIsSaidByEveryHostAndMeltAndGstreamerRecoverWhenItIsBack)
{
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(gst, "gst-launch-1.0");
    REQUIRE_PROGRAM(inspect, "gst-inspect-1.0");
    const fs::path folder = dir / "lib" / "frei0r-1";
    fs::create_directories(folder);
    for (const Filter& filter : kAll)
        fs::copy_file(kFilters + "/" + filter.file + ".so", folder / (std::string(filter.file) + ".so"));
    const std::vector<std::string> environment = {
        "FREI0R_PATH=" + folder.string(), "GST_REGISTRY=" + (dir / "registry.bin").string()};
    constexpr long kWidth = 64, kHeight = 48;
    constexpr int kFrames = 8;
    const std::string input = RandomFrames(kWidth, kHeight, kFrames, 9);
    WriteFile(dir / "in.raw", input);
    const std::string missing = "vel-splash: cannot find velEffect.eft (looked for " +
                                (folder / "velEffect.eft").string();
    const std::vector<std::string> pipeline = {
        "-q", "filesrc", "location=" + (dir / "in.raw").string(), "!", "rawvideoparse",
        "width=64", "height=48", "format=rgba", "framerate=25/1", "!", "frei0r-filter-splash",
        "seed=0.5", "!", "filesink", "location=" + (dir / "gst.raw").string()};

    const ProgramResult listed = RunWith(environment, inspect, {"frei0r"});
    for (const Filter& filter : kAll)
        EXPECT_NE(listed.out.find(filter.gst), std::string::npos) << filter.gst << " in\n" << listed.out;
    const ProgramResult gstWithout = RunWith(environment, gst, pipeline);
    EXPECT_NE(gstWithout.status, 0);
    EXPECT_NE(gstWithout.err.find(missing), std::string::npos) << gstWithout.err;
    const ProgramResult ffmpegWithout =
        Ffmpeg(ffmpeg, environment, kWidth, kHeight, dir / "in.raw", "frei0r=vel-splash:7");
    EXPECT_NE(ffmpegWithout.status, 0);
    EXPECT_NE(ffmpegWithout.err.find(missing), std::string::npos) << ffmpegWithout.err;
    const fs::path avi = AviOf(ffmpeg, dir / "in.raw", kWidth, kHeight);
    const ProgramResult meltWithout = RunWith(
        environment, melt,
        {"-silent", avi.string(), "-filter", "frei0r.vel-splash", "seed=7", "-consumer",
         "avformat:" + (dir / "melt.raw").string(), "f=rawvideo", "vcodec=rawvideo",
         "pix_fmt=rgba", "an=1", "real_time=-1"},
        std::chrono::seconds(60));
    EXPECT_FALSE(meltWithout.timedOut);
    int said = 0;
    for (std::size_t at = meltWithout.err.find(missing); at != std::string::npos;
         at = meltWithout.err.find(missing, at + 1))
        ++said;
    // Once for each time melt loads the filter (twice), not for each frame.
    EXPECT_GE(said, 1) << meltWithout.err;
    EXPECT_LT(said, kFrames) << meltWithout.err;

    fs::copy_file(VELFX_MODULE_PATH, dir / "lib" / "velEffect.eft");
    const ProgramResult gstWith = RunWith(environment, gst, pipeline);
    EXPECT_EQ(gstWith.status, 0) << gstWith.err;
    EXPECT_TRUE(ReadFile(dir / "gst.raw") == Velfx(kAll[2], kWidth, kHeight, input, kAll[2].half.seed))
        << "GStreamer, with the module back and the same registry";
}

// Installed under a prefix, then moved: the filters still find the module and their libraries
// through relative paths, and every host finds the filters through FREI0R_PATH.
TEST_F(Frei0rHostTest, AnInstalledAndMovedTreeServesEveryHost)
{
    const ProgramResult install = RunProgram(
        CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", (dir / "prefix").string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    fs::rename(dir / "prefix", dir / "moved");
    const fs::path folder = dir / "moved" / VEL_FREI0R_INSTALL_DIR;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"vel-film-gain.so", "vel-solarize.so",
                                               "vel-splash.so"}))
        << "hosts load every .so of the folder";

    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(gst, "gst-launch-1.0");
    constexpr long kWidth = 320, kHeight = 181;
    const std::string input = RandomFrames(kWidth, kHeight, 2, 8);
    WriteFile(dir / "in.raw", input);
    const fs::path avi = AviOf(ffmpeg, dir / "in.raw", kWidth, kHeight);
    const Filter& splash = kAll[2];
    const std::string seven = Velfx(splash, kWidth, kHeight, input, "7");
    const std::string half = Velfx(splash, kWidth, kHeight, input, splash.half.seed);

    // Through FREI0R_PATH, and through ~/.frei0r-1/lib, which all three search by default,
    // linked to the installed folder.
    fs::create_directories(dir / "home" / ".frei0r-1");
    fs::create_directory_symlink(folder, dir / "home" / ".frei0r-1" / "lib");
    const std::vector<std::string> setups[] = {
        {"FREI0R_PATH=" + folder.string()},
        {"-u", "FREI0R_PATH", "HOME=" + (dir / "home").string()}};
    for (const std::vector<std::string>& environment : setups) {
        const std::string how = environment.back();
        const ProgramResult viaFfmpeg =
            Ffmpeg(ffmpeg, environment, kWidth, kHeight, dir / "in.raw", "frei0r=vel-splash:7");
        EXPECT_EQ(viaFfmpeg.status, 0) << how << ": " << viaFfmpeg.err;
        EXPECT_TRUE(viaFfmpeg.out == seven) << "ffmpeg, " << how;
        EXPECT_TRUE(Melt(melt, environment, {avi.string(), "-filter", "frei0r.vel-splash", "seed=7"},
                         input.size()) == seven)
            << "melt, " << how;
        EXPECT_TRUE(Gst(gst, environment, kWidth, kHeight, dir / "in.raw", {splash.gst, "seed=0.5"}) ==
                    half)
            << "gst-launch-1.0, " << how;
    }
}

}  // namespace
