// OBS Studio 29 itself, under Xvfb, in a private HOME and a network namespace of its own,
// with the plug-in as a user's plug-in: it records a scene losslessly in which every effect
// filters a BGRA Media Source, an I420 Media Source and an Image Source beside the same
// sources unfiltered, and the recording is compared with velfx's render of the same pictures.
#include "BackgroundProcess.h"
#include "PngFiles.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testfiles;

namespace {

// Each source is a cell of kWidth x kHeight on the canvas: one row per kind of source, the
// unfiltered source in the first column and one effect in each column after it.
constexpr long kWidth = 160, kHeight = 90;
constexpr int kClipFrames = 8;
// More steps of the moving pattern than OBS can render in the test's run.
constexpr int kMovingFrames = 900;
constexpr int kFps = 15;

struct Effect {
    const char* id;     // the filter's id in OBS
    const char* velfx;  // velfx's name for the effect
    unsigned seed;
    int amount;  // percent; Film Gain and Solarize keep the default, 100
};
const Effect kEffects[] = {{"vel_film_gain", "film-gain", 7, 100},
                           {"vel_solarize", "solarize", 0, 100},
                           {"vel_splash", "splash", 11, 50}};
constexpr int kColumns = 1 + 3;

enum Row { kBgraClip, kI420Clip, kImage, kRows };
const char* const kRowNames[] = {"BGRA Media Source", "I420 Media Source", "Image Source"};

// And one more cell, right of the Image Source's: Film Gain with a moving pattern.
constexpr int kMovingColumn = kColumns;
constexpr long kCanvasWidth = (kColumns + 1) * kWidth, kCanvasHeight = kRows * kHeight;
constexpr std::size_t kCellBytes = 4 * kWidth * kHeight;

// Random colours with an opaque alpha, as a camera or a video file gives them.
std::string NoiseFrames(int frames, unsigned fill)
{
    std::string bytes = RandomFrames(kWidth, kHeight, frames, fill);
    for (std::size_t i = 3; i < bytes.size(); i += 4)
        bytes[i] = static_cast<char>(255);
    return bytes;
}

// Broad gradients that change from frame to frame, with fine grey noise on top, as a camera
// gives them: colour detail finer than the chroma grid of 4:2:0 has no single right answer.
std::string SmoothFrames(int frames)
{
    std::mt19937 random(3);
    std::string bytes(kCellBytes * frames, '\0');
    for (int f = 0; f < frames; ++f)
        for (long y = 0; y < kHeight; ++y)
            for (long x = 0; x < kWidth; ++x) {
                char* p = &bytes[f * kCellBytes + 4 * (y * kWidth + x)];
                const int noise = int(random() % 9) - 4;
                const int colour[3] = {int(30 + x + 8 * f), int(220 - 2 * y - 4 * f),
                                       int(60 + (x + y) / 2 + 6 * f)};
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<char>(std::clamp(colour[c] + noise, 0, 255));
                p[3] = static_cast<char>(255);
            }
    return bytes;
}

// The cell at `row`, `column` of a canvas frame.
std::string Cell(const std::string& canvas, int row, int column)
{
    std::string cell;
    cell.reserve(kCellBytes);
    for (long y = 0; y < kHeight; ++y)
        cell.append(canvas, 4 * ((row * kHeight + y) * kCanvasWidth + column * kWidth), 4 * kWidth);
    return cell;
}

// How far a recorded cell is from the nearest of `candidates` (frames back to back), colour
// bytes only: the largest difference, the number of bytes that differ and their mean.
struct Distance {
    int largest = 256;
    std::size_t differing = 0;
    double mean = 256.0;
};
Distance Nearest(const std::string& cell, const std::string& candidates)
{
    Distance best;
    std::size_t bestTotal = ~std::size_t(0);
    for (std::size_t at = 0; at + kCellBytes <= candidates.size(); at += kCellBytes) {
        Distance d;
        d.largest = 0;
        std::size_t total = 0;
        for (std::size_t i = 0; i < kCellBytes; ++i) {
            if (i % 4 == 3)
                continue;
            const int diff = std::abs(int(static_cast<unsigned char>(cell[i])) -
                                      int(static_cast<unsigned char>(candidates[at + i])));
            d.largest = std::max(d.largest, diff);
            d.differing += diff != 0;
            total += std::size_t(diff);
        }
        d.mean = double(total) / (kCellBytes / 4 * 3);
        if (total < bestTotal) {
            bestTotal = total;
            best = d;
        }
    }
    return best;
}

// velfx's render of raw frames with the effect's seed, stepping by `step` per frame (0 for a
// pattern that does not move).
std::string Velfx(const std::string& velfx, const Effect& effect, const fs::path& input,
                  const fs::path& output, int step = 0)
{
    const ProgramResult result =
        RunProgram(velfx, {"apply", effect.velfx, "--raw", "160x90", "--seed",
                           std::to_string(effect.seed), "--seed-step", std::to_string(step),
                           "--amount", std::to_string(effect.amount / 100.0), input.string(),
                           output.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    return ReadFile(output);
}

void Ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-v", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramResult result = RunProgram(ffmpeg, all, std::string(), std::string(),
                                            std::chrono::seconds(120));
    ASSERT_EQ(result.status, 0) << "ffmpeg " << args.back() << ": " << result.err;
}

// The private HOME: OBS's global settings with the wizard and every question at exit turned
// off, a profile that records losslessly (Simple output, utvideo in AVI, RGB canvas) and the
// scene collection.
void WriteHome(const fs::path& home, const fs::path& recordings, const std::string& collection)
{
    const fs::path config = home / ".config" / "obs-studio";
    fs::create_directories(config / "basic" / "profiles" / "P");
    fs::create_directories(config / "basic" / "scenes");
    WriteFile(config / "global.ini",
              "[General]\nFirstRun=true\nLastVersion=486539266\nEnableAutoUpdates=false\n"
              "ConfirmOnExit=false\nWarnBeforeStoppingRecord=false\n"
              "[Basic]\nProfile=P\nProfileDir=P\nSceneCollection=C\nSceneCollectionFile=C\n");
    std::ostringstream profile;
    profile << "[General]\nName=P\n[Video]\nBaseCX=" << kCanvasWidth << "\nBaseCY=" << kCanvasHeight
            << "\nOutputCX=" << kCanvasWidth << "\nOutputCY=" << kCanvasHeight
            << "\nFPSType=2\nFPSNum=" << kFps << "\nFPSDen=1\n"
            << "ColorFormat=RGB\nColorSpace=sRGB\nColorRange=Full\n"
            << "[Output]\nMode=Simple\n[SimpleOutput]\nFilePath=" << recordings.string()
            << "\nRecFormat=avi\nRecQuality=Lossless\n";
    WriteFile(config / "basic" / "profiles" / "P" / "basic.ini", profile.str());
    WriteFile(config / "basic" / "scenes" / "C.json", collection);
}

// A scene item showing source `name` unscaled in the cell at `row`, `column`.
std::string Item(const std::string& name, int id, int row, int column)
{
    return "{\"name\":\"" + name + "\",\"id\":" + std::to_string(id) +
           ",\"visible\":true,\"pos\":{\"x\":" + std::to_string(column * kWidth) +
           ",\"y\":" + std::to_string(row * kHeight) +
           "},\"scale\":{\"x\":1.0,\"y\":1.0},\"align\":5,\"rot\":0.0,\"bounds_type\":0,"
           "\"scale_filter\":\"disable\"}";
}

// One source per cell, the filter of its column on it, and the scene placing them unscaled.
std::string Collection(const fs::path& bgraClip, const fs::path& i420Clip, const fs::path& image)
{
    std::ostringstream sources, items;
    int id = 0;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            const std::string name = "r" + std::to_string(row) + "c" + std::to_string(column);
            const bool media = row != kImage;
            const fs::path file = row == kBgraClip ? bgraClip : row == kI420Clip ? i420Clip : image;
            sources << (id > 0 ? "," : "") << "{\"id\":\"" << (media ? "ffmpeg_source" : "image_source")
                    << "\",\"versioned_id\":\"" << (media ? "ffmpeg_source" : "image_source")
                    << "\",\"name\":\"" << name << "\",\"settings\":{";
            if (media)
                sources << "\"local_file\":\"" << file.string()
                        << "\",\"is_local_file\":true,\"looping\":true,\"hw_decode\":false}";
            else
                sources << "\"file\":\"" << file.string() << "\"}";
            if (column > 0) {
                const Effect& effect = kEffects[column - 1];
                sources << ",\"filters\":[{\"id\":\"" << effect.id << "\",\"versioned_id\":\""
                        << effect.id << "\",\"name\":\"" << effect.velfx
                        << "\",\"enabled\":true,\"settings\":{\"seed\":" << effect.seed
                        << ",\"moving\":false";
                if (effect.amount != 100)
                    sources << ",\"amount\":" << effect.amount;
                sources << "}}]";
            }
            sources << "}";
            ++id;
            items << (id > 1 ? "," : "") << Item(name, id, row, column);
        }
    sources << ",{\"id\":\"image_source\",\"versioned_id\":\"image_source\",\"name\":\"moving\","
            << "\"settings\":{\"file\":\"" << image.string() << "\"},\"filters\":[{\"id\":"
            << "\"vel_film_gain\",\"versioned_id\":\"vel_film_gain\",\"name\":\"moving\","
            << "\"enabled\":true,\"settings\":{\"seed\":" << kEffects[0].seed
            << ",\"moving\":true}}]}";
    ++id;
    items << "," << Item("moving", id, kImage, kMovingColumn);
    return "{\"name\":\"C\",\"current_scene\":\"S\",\"current_program_scene\":\"S\","
           "\"scene_order\":[{\"name\":\"S\"}],\"sources\":[" +
           sources.str() +
           ",{\"id\":\"scene\",\"versioned_id\":\"scene\",\"name\":\"S\",\"settings\":"
           "{\"id_counter\":" + std::to_string(id) + ",\"items\":[" + items.str() +
           "]}}],\"transitions\":[]}";
}

std::string WaitForText(const fs::path& file, const std::string& text, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const std::string now = ReadFile(file);
        if (now.find(text) != std::string::npos || std::chrono::steady_clock::now() >= deadline)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Links the build tree's plug-in into the private HOME with the commands docs/obs.md shows,
// run from a source tree whose build/default is this build.
void LinkPluginAsDocumented(const fs::path& dir, const fs::path& home)
{
    const fs::path source = dir / "source";
    fs::create_directories(source / "build");
    fs::create_directory_symlink(fs::path(VEL_OBS_PLUGIN_DIR).parent_path().parent_path(),
                                 source / "build" / "default");
    const ProgramResult block = RunProgram(
        "/usr/bin/awk", {"-v", "mark=<!-- obs-test: user-plugin -->", "-f", DOC_BLOCK_AWK, OBS_DOC});
    ASSERT_EQ(block.status, 0) << block.err;
    ASSERT_NE(block.out.find("ln -sfnT"), std::string::npos) << "no block in " << OBS_DOC;
    const ProgramResult result = RunProgram(
        "/usr/bin/env", {"HOME=" + home.string(), "/bin/bash", "-euc", block.out}, std::string(),
        source.string());
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(fs::exists(home / ".config/obs-studio/plugins/vel-obs/bin/64bit/vel-obs.so"));
}

// Runs OBS in the private HOME on a display of its own until it has loaded its scene (and,
// with `record`, recorded for kRecordSeconds), then ends it with SIGINT, or SIGKILL when it
// hangs at shutdown. Returns its log.
constexpr int kRecordSeconds = 8;
std::string RunStudio(const std::string& obs, const std::string& xvfb, const std::string& unshare,
                      const fs::path& dir, const fs::path& home, bool record)
{
    const fs::path run = dir / "run";
    fs::create_directories(run);
    chmod(run.c_str(), 0700);
    const VirtualDisplay display(xvfb, dir);
    EXPECT_FALSE(display.Name().empty()) << ReadFile(dir / "xvfb.log");
    if (display.Name().empty())
        return std::string();
    // OBS asks the internet for its service list at start; in a network namespace of its
    // own it cannot, and it still reaches the X server through the socket file. Without
    // root, a user namespace gives the right to make one.
    std::vector<std::string> command = {unshare};
    if (geteuid() != 0)
        command.push_back("-r");
    for (const std::string& arg : {std::string("-n"), obs, std::string("--multi"),
                                   std::string("--disable-missing-files-check"),
                                   std::string("--collection"), std::string("C"),
                                   std::string("--profile"), std::string("P"),
                                   std::string("--scene"), std::string("S")})
        command.push_back(arg);
    if (record)
        command.push_back("--startrecording");
    Background studio(command,
                      {"HOME=" + home.string(), "DISPLAY=" + display.Name(), "PATH=/usr/bin:/bin",
                       "LANG=C.UTF-8", "LIBGL_ALWAYS_SOFTWARE=1", "QT_QPA_PLATFORM=xcb",
                       "XDG_RUNTIME_DIR=" + run.string()},
                      dir / "obs.log");
    EXPECT_TRUE(studio.Started());
    const std::string wanted = record ? "==== Recording Start" : "Switched to scene 'S'";
    std::string log = WaitForText(dir / "obs.log", wanted, std::chrono::seconds(90));
    const bool started = log.find(wanted) != std::string::npos;
    // OBS stopped while it still sets up its windows can hang in its shutdown, so it is left
    // to render a few frames first (through the filters too) even when nothing is recorded.
    if (started)
        std::this_thread::sleep_for(std::chrono::seconds(record ? kRecordSeconds : 3));
    // OBS ends its recording on SIGINT and writes its last log lines.
    studio.Stop(SIGINT, std::chrono::seconds(30));
    log = ReadFile(dir / "obs.log");
    EXPECT_TRUE(started) << "OBS never logged \"" << wanted << "\":\n" << log;
    return log;
}

class ObsStudio : public ::testing::Test {
protected:
    // The failures carry OBS's log; what the test made goes in every case.
    const TempFolder m_dir{"obs"};
};

TEST_F(ObsStudio, FiltersMediaAndImageSourcesAsVelfxRendersThem)
{
    REQUIRE_PROGRAM(obs, "obs");
    REQUIRE_PROGRAM(xvfb, "Xvfb");
    REQUIRE_PROGRAM(unshare, "unshare");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    ASSERT_FALSE(m_dir.empty());

    // The pictures: raw RGBA for velfx, and as OBS reads them.
    const std::string noise = NoiseFrames(kClipFrames, 5);
    const std::string smooth = SmoothFrames(kClipFrames);
    const std::string picture = NoiseFrames(1, 9);
    WriteFile(m_dir / "noise.raw", noise);
    WriteFile(m_dir / "smooth.raw", smooth);
    WriteFile(m_dir / "picture.raw", picture);
    const std::vector<std::string> rawIn = {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", "160x90",
                                            "-r", std::to_string(kFps), "-i"};
    auto args = [&](const std::string& in, std::vector<std::string> out) {
        std::vector<std::string> all = rawIn;
        all.push_back((m_dir / in).string());
        all.insert(all.end(), out.begin(), out.end());
        return all;
    };
    Ffmpeg(ffmpeg, args("noise.raw", {"-c:v", "rawvideo", "-pix_fmt", "bgra",
                                      (m_dir / "bgra.nut").string()}));
    // BT.709 in limited range, said in the file, so that OBS decodes with the matrix ffmpeg
    // encoded with.
    Ffmpeg(ffmpeg, args("smooth.raw", {"-vf", "scale=out_color_matrix=bt709:out_range=tv",
                                       "-c:v", "rawvideo", "-pix_fmt", "yuv420p", "-colorspace",
                                       "bt709", "-color_range", "tv", "-color_primaries", "bt709",
                                       "-color_trc", "bt709", (m_dir / "i420.nut").string()}));
    Ffmpeg(ffmpeg, args("picture.raw", {"-frames:v", "1", (m_dir / "picture.png").string()}));

    std::string expected[kRows][kColumns];
    expected[kBgraClip][0] = noise;
    expected[kI420Clip][0] = smooth;
    expected[kImage][0] = picture;
    for (int e = 0; e < 3; ++e) {
        const std::string name = kEffects[e].velfx;
        expected[kBgraClip][e + 1] =
            Velfx(VELFX_PATH, kEffects[e], m_dir / "noise.raw", m_dir / (name + "-noise.raw"));
        expected[kI420Clip][e + 1] =
            Velfx(VELFX_PATH, kEffects[e], m_dir / "smooth.raw", m_dir / (name + "-smooth.raw"));
        expected[kImage][e + 1] =
            Velfx(VELFX_PATH, kEffects[e], m_dir / "picture.raw", m_dir / (name + "-picture.raw"));
    }

    const fs::path home = m_dir / "home", recordings = m_dir / "recordings";
    fs::create_directories(recordings);
    WriteHome(home, recordings,
              Collection(m_dir / "bgra.nut", m_dir / "i420.nut", m_dir / "picture.png"));

    LinkPluginAsDocumented(m_dir, home);
    const std::string log = RunStudio(obs, xvfb, unshare, m_dir, home, true);
    EXPECT_EQ(log.find("[vel-obs]"), std::string::npos) << log;

    fs::path recording;
    for (const auto& entry : fs::directory_iterator(recordings))
        recording = entry.path();
    ASSERT_FALSE(recording.empty()) << "OBS recorded nothing";
    // The first seconds are left out: the sources open their files while OBS starts.
    const fs::path decoded = m_dir / "recording.raw";
    Ffmpeg(ffmpeg, {"-ss", "3", "-i", recording.string(), "-frames:v", std::to_string(3 * kFps),
                    "-f", "rawvideo", "-pix_fmt", "rgba", decoded.string()});
    const std::string frames = ReadFile(decoded);
    const std::size_t canvas = 4 * kCanvasWidth * kCanvasHeight;
    ASSERT_GE(frames.size() / canvas, std::size_t(2 * kFps)) << "too short a recording";

    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            SCOPED_TRACE(std::string(kRowNames[row]) + ", " +
                         (column == 0 ? std::string("unfiltered") : kEffects[column - 1].velfx));
            int largest = 0, inexact = 0, count = 0;
            double mean = 0.0;
            for (std::size_t at = 0; at + canvas <= frames.size(); at += canvas, ++count) {
                const Distance d =
                    Nearest(Cell(frames.substr(at, canvas), row, column), expected[row][column]);
                largest = std::max(largest, d.largest);
                inexact += d.differing != 0;
                mean = std::max(mean, d.mean);
            }
            std::printf("%s, %s: largest difference %d, %d of %d frames inexact, mean %.3f\n",
                        kRowNames[row], column == 0 ? "unfiltered" : kEffects[column - 1].velfx,
                        largest, inexact, count, mean);
            if (row == kI420Clip) {
                // Through 4:2:0 (ffmpeg's conversion, the filter's round trip, OBS's own on the
                // GPU). Measured: unfiltered at most 4 and 0.9 on average per byte, filtered
                // at most 14 and 2.4.
                EXPECT_LE(largest, column == 0 ? 6 : 24);
                EXPECT_LE(mean, column == 0 ? 1.5 : 3.5);
            } else {
                // OBS's software rendering changes a byte by one level now and then, after the
                // filter has handed over the exact frame.
                EXPECT_LE(largest, 1);
                EXPECT_LE(inexact, count / 10);
            }
        }

    // The moving pattern: each recorded frame is velfx's render of the picture with the seed
    // stepped some k times, k growing by one per frame OBS renders. A frame OBS could not
    // render in time repeats the one before, so a step of 0 is allowed now and then.
    std::string steps;
    for (int k = 0; k < kMovingFrames; ++k)
        steps += picture;
    WriteFile(m_dir / "picture-steps.raw", steps);
    const std::string moving = Velfx(VELFX_PATH, kEffects[0], m_dir / "picture-steps.raw",
                                     m_dir / "moving.raw", 1);
    std::vector<long> found;
    for (std::size_t at = 0; at + canvas <= frames.size(); at += canvas) {
        const std::string cell = Cell(frames.substr(at, canvas), kImage, kMovingColumn);
        long k = -1;
        for (long j = 0; j < kMovingFrames && k < 0; ++j)
            if (Nearest(cell, moving.substr(j * kCellBytes, kCellBytes)).largest <= 1)
                k = j;
        found.push_back(k);
    }
    int ones = 0, repeats = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        ASSERT_GE(found[i], 0) << "recorded frame " << i << " is no step of the pattern";
        if (i > 0) {
            ASSERT_GE(found[i], found[i - 1]) << "the pattern went back at frame " << i;
            ones += found[i] == found[i - 1] + 1;
            repeats += found[i] == found[i - 1];
        }
    }
    std::printf("moving pattern: steps %ld to %ld, %d steps of one, %d repeats in %zu frames\n",
                found.front(), found.back(), ones, repeats, found.size());
    EXPECT_GE(ones, int(found.size() * 8 / 10));
}

// The plug-in alone in a user's plug-in folder, without the module: OBS starts, offers the
// filters, loads a scene that uses one, says why in one log line, and ends cleanly.
TEST_F(ObsStudio, SaysInOneLogLineThatTheModuleIsMissing)
{
    REQUIRE_PROGRAM(obs, "obs");
    REQUIRE_PROGRAM(xvfb, "Xvfb");
    REQUIRE_PROGRAM(unshare, "unshare");
    ASSERT_FALSE(m_dir.empty());
    if (fs::exists(VEL_INSTALLED_MODULE))
        GTEST_SKIP() << VEL_INSTALLED_MODULE << " is installed, and the plug-in finds it there";
    const fs::path home = m_dir / "home";
    const fs::path plugin = home / ".config/obs-studio/plugins/vel-obs";
    fs::create_directories(plugin / "bin/64bit");
    fs::create_directories(plugin / "data/locale");
    fs::copy_file(fs::path(VEL_OBS_PLUGIN_DIR) / "bin/64bit/vel-obs.so", plugin / "bin/64bit/vel-obs.so");
    fs::copy_file(fs::path(VEL_OBS_PLUGIN_DIR) / "data/locale/en-US.ini",
                  plugin / "data/locale/en-US.ini");
    Picture picture = RandomPicture(kWidth, kHeight, 4);
    WritePng(m_dir / "picture.png", picture);
    const std::string collection =
        "{\"name\":\"C\",\"current_scene\":\"S\",\"current_program_scene\":\"S\","
        "\"scene_order\":[{\"name\":\"S\"}],\"sources\":[{\"id\":\"image_source\","
        "\"versioned_id\":\"image_source\",\"name\":\"picture\",\"settings\":{\"file\":\"" +
        (m_dir / "picture.png").string() +
        "\"},\"filters\":[{\"id\":\"vel_film_gain\",\"versioned_id\":\"vel_film_gain\","
        "\"name\":\"grain\",\"enabled\":true,\"settings\":{}}]},{\"id\":\"scene\","
        "\"versioned_id\":\"scene\",\"name\":\"S\",\"settings\":{\"id_counter\":1,"
        "\"items\":[{\"name\":\"picture\",\"id\":1,\"visible\":true,\"pos\":{\"x\":0,"
        "\"y\":0},\"scale\":{\"x\":1.0,\"y\":1.0},\"align\":5}]}}],\"transitions\":[]}";
    WriteHome(home, m_dir, collection);

    const std::string log = RunStudio(obs, xvfb, unshare, m_dir, home, false);
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("[vel-obs]") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_NE(lines[0].find("cannot find velEffect.eft"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the filters pass frames unchanged"), std::string::npos) << lines[0];
    // The filter was created from the scene, under the name the locale gives its kind.
    EXPECT_NE(log.find("- filter: 'grain' (vel_film_gain)"), std::string::npos) << log;
    // OBS's last line of a clean shutdown.
    EXPECT_NE(log.find("Number of memory leaks"), std::string::npos) << log;
}

}  // namespace
