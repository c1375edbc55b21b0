// The video editors with the installed descriptions: Kdenlive and Shotcut run under Xvfb and
// offer the three filters, melt renders projects of both as velfx renders the same frames, and
// every description names only what MLT reports of the filters.
#include "BackgroundProcess.h"
#include "HostPrograms.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "loader/SeedPeriod.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using hostprograms::RunWith;
using namespace testfiles;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Waits until the file holds every one of `lines`, or `patience` has passed; returns its text.
std::string WaitForLines(const fs::path& file, const std::vector<std::string>& lines,
                         std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const std::string text = ReadFile(file);
        bool all = true;
        for (const std::string& line : lines)
            all = all && Contains(text, line);
        if (all || std::chrono::steady_clock::now() >= deadline)
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct Filter {
    const char* file;     // frei0r.<file> in MLT, <file>.xml for Kdenlive
    const char* folder;   // Shotcut's filter folder
    const char* title;    // as the editors show it
    const char* velfx;
    int index;
    int params;           // seed and animated for the seeded ones, then amount
};
const Filter kFilters[] = {{"vel-film-gain", "vel_film_gain", "Film Grain", "film-gain", 0, 3},
                           {"vel-solarize", "vel_solarize", "Solarize", "solarize", 1, 1},
                           {"vel-splash", "vel_splash", "Splash", "splash", 2, 3}};

constexpr long kWidth = 320, kHeight = 180;
constexpr int kFrames = 4;
constexpr std::size_t kFrameBytes = 4 * kWidth * kHeight;

// Both projects put the three filters on one clip of 4 frames at 25 fps: Film Gain with seed
// 7, Splash with the seed keyframed from 7 at 0 s to 10 at 0.08 s (frame 2), Solarize at
// amount 0.5. MLT interpolates linearly and holds the last key, and the filter takes the whole
// part: Splash's seeds are 7, 8 (8.5), 10, 10. Film Gain and Splash have no amount, as in
// projects saved before there was one: the full effect.
const char* const kSplashKeys = "00:00:00.000=7;00:00:00.080=10";
const unsigned kSplashSeeds[kFrames] = {7, 8, 10, 10};

const char* const kFilterXml = R"(      <filter id="filter0">
        <property name="mlt_service">frei0r.vel-film-gain</property>
        <property name="@ID@">vel-film-gain</property>
        <property name="0">7</property>
        <property name="1">0</property>
      </filter>
      <filter id="filter1">
        <property name="mlt_service">frei0r.vel-splash</property>
        <property name="@ID@">vel-splash</property>
        <property name="0">@KEYS@</property>
        <property name="1">0</property>
      </filter>
      <filter id="filter2">
        <property name="mlt_service">frei0r.vel-solarize</property>
        <property name="@ID@">vel-solarize</property>
        <property name="0">0.5</property>
      </filter>
)";

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The profile both editors write: the clip's size, square pixels, 25 fps.
std::string Profile()
{
    return "  <profile description=\"velEffect\" width=\"" + std::to_string(kWidth) +
           "\" height=\"" + std::to_string(kHeight) +
           "\" progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\" "
           "display_aspect_num=\"16\" display_aspect_den=\"9\" frame_rate_num=\"25\" "
           "frame_rate_den=\"1\" colorspace=\"709\"/>\n";
}

// A project as Kdenlive 22.12 saves one: the bin, a black track and one video track in the
// project's tractor, the filters on the clip's timeline entry, named by kdenlive_id.
std::string KdenliveProject(const fs::path& clip)
{
    std::string filters = Replace(Replace(kFilterXml, "@ID@", "kdenlive_id"), "@KEYS@", kSplashKeys);
    filters = Replace(filters, ">vel-", ">frei0r.vel-");
    return "<?xml version='1.0' encoding='utf-8'?>\n"
           "<mlt LC_NUMERIC=\"C\" producer=\"main_bin\" version=\"7.12.0\" root=\"" +
           clip.parent_path().string() + "\">\n" + Profile() +
           "  <producer id=\"producer0\" in=\"0\" out=\"3\">\n"
           "    <property name=\"length\">4</property>\n"
           "    <property name=\"resource\">" + clip.string() + "</property>\n"
           "    <property name=\"mlt_service\">avformat</property>\n"
           "    <property name=\"kdenlive:id\">2</property>\n"
           "    <property name=\"kdenlive:clipname\">clip</property>\n"
           "    <property name=\"kdenlive:clip_type\">2</property>\n"
           "    <property name=\"kdenlive:folderid\">-1</property>\n"
           "  </producer>\n"
           "  <playlist id=\"main_bin\">\n"
           "    <property name=\"kdenlive:docproperties.version\">1.04</property>\n"
           "    <property name=\"kdenlive:docproperties.kdenliveversion\">22.12.3</property>\n"
           "    <property name=\"xml_retain\">1</property>\n"
           "    <entry producer=\"producer0\" in=\"0\" out=\"3\"/>\n"
           "  </playlist>\n"
           "  <producer id=\"black_track\" in=\"0\" out=\"3\">\n"
           "    <property name=\"length\">2147483647</property>\n"
           "    <property name=\"eof\">continue</property>\n"
           "    <property name=\"resource\">black</property>\n"
           "    <property name=\"mlt_service\">color</property>\n"
           "    <property name=\"kdenlive:playlistid\">black_track</property>\n"
           "  </producer>\n"
           "  <playlist id=\"playlist0\">\n"
           "    <entry producer=\"producer0\" in=\"0\" out=\"3\">\n"
           "      <property name=\"kdenlive:id\">2</property>\n" +
           filters +
           "    </entry>\n"
           "  </playlist>\n"
           "  <playlist id=\"playlist1\"/>\n"
           "  <tractor id=\"tractor0\" in=\"0\" out=\"3\">\n"
           "    <track hide=\"audio\" producer=\"playlist0\"/>\n"
           "    <track hide=\"audio\" producer=\"playlist1\"/>\n"
           "  </tractor>\n"
           "  <tractor id=\"tractor1\" global_feed=\"1\" in=\"0\" out=\"3\">\n"
           "    <property name=\"kdenlive:projectTractor\">1</property>\n"
           "    <track producer=\"black_track\"/>\n"
           "    <track producer=\"tractor0\"/>\n"
           "  </tractor>\n"
           "</mlt>\n";
}

// A project as Shotcut 22.12 saves one: a black background track and one video track, the
// filters on the clip's producer, named by shotcut:filter after their folders.
std::string ShotcutProject(const fs::path& clip)
{
    std::string filters = Replace(Replace(kFilterXml, "@ID@", "shotcut:filter"), "@KEYS@", kSplashKeys);
    filters = Replace(Replace(Replace(filters, ">vel-film-gain<", ">vel_film_gain<"),
                              ">vel-splash<", ">vel_splash<"),
                      ">vel-solarize<", ">vel_solarize<");
    return "<?xml version=\"1.0\" standalone=\"no\"?>\n"
           "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\" title=\"Shotcut version 22.12.21\" "
           "producer=\"main_bin\">\n" + Profile() +
           "  <playlist id=\"main_bin\">\n"
           "    <property name=\"xml_retain\">1</property>\n"
           "  </playlist>\n"
           "  <producer id=\"black\" in=\"00:00:00.000\" out=\"00:00:00.120\">\n"
           "    <property name=\"length\">4</property>\n"
           "    <property name=\"eof\">pause</property>\n"
           "    <property name=\"resource\">0</property>\n"
           "    <property name=\"mlt_service\">color</property>\n"
           "    <property name=\"mlt_image_format\">rgba</property>\n"
           "  </producer>\n"
           "  <playlist id=\"background\">\n"
           "    <entry producer=\"black\" in=\"00:00:00.000\" out=\"00:00:00.120\"/>\n"
           "  </playlist>\n"
           "  <producer id=\"producer0\" in=\"00:00:00.000\" out=\"00:00:00.120\">\n"
           "    <property name=\"length\">4</property>\n"
           "    <property name=\"resource\">" + clip.string() + "</property>\n"
           "    <property name=\"mlt_service\">avformat-novalidate</property>\n" +
           filters +
           "  </producer>\n"
           "  <playlist id=\"playlist0\">\n"
           "    <property name=\"shotcut:video\">1</property>\n"
           "    <property name=\"shotcut:name\">V1</property>\n"
           "    <entry producer=\"producer0\" in=\"00:00:00.000\" out=\"00:00:00.120\"/>\n"
           "  </playlist>\n"
           "  <tractor id=\"tractor0\" title=\"Shotcut version 22.12.21\" in=\"00:00:00.000\" "
           "out=\"00:00:00.120\">\n"
           "    <property name=\"shotcut\">1</property>\n"
           "    <track producer=\"background\"/>\n"
           "    <track producer=\"playlist0\"/>\n"
           "  </tractor>\n"
           "</mlt>\n";
}

// One step of xdotool's on the display, bounded, then a pause for the editor to follow.
void Xdotool(const std::string& xdotool, const std::string& display,
             const std::vector<std::string>& step)
{
    RunWith({"DISPLAY=" + display}, xdotool, step, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

// Runs `steps`, the last of them a save, and waits up to 10 s for the project to change.
bool StepsThatSave(const std::string& xdotool, const std::string& display, const fs::path& project,
                   const std::vector<std::vector<std::string>>& steps)
{
    const std::string before = ReadFile(project);
    for (const std::vector<std::string>& step : steps)
        Xdotool(xdotool, display, step);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(project) != before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The text tesseract reads in one part of the screen, given as ffmpeg's crop (W:H:X:Y): taken
// without the pointer, three times as large and inverted, as both editors draw light text on
// dark. Empty when either program is missing.
std::string ReadScreen(const std::string& display, const fs::path& dir, const std::string& crop)
{
    const std::string ffmpeg = FindProgram("ffmpeg");
    const std::string tesseract = FindProgram("tesseract");
    if (ffmpeg.empty() || tesseract.empty())
        return "";
    const fs::path shot = dir / "screen.png";
    const ProgramResult grab = RunProgram(
        ffmpeg, {"-nostdin", "-v", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size",
                 "1280x800", "-i", display, "-frames:v", "1", "-vf",
                 "crop=" + crop + ",scale=iw*3:ih*3,negate", "-y", shot.string()},
        std::string(), std::string(), std::chrono::seconds(20));
    if (grab.status != 0)
        return "";
    return RunProgram(tesseract, {shot.string(), "-"}, std::string(), std::string(),
                      std::chrono::seconds(30)).out;
}

class EditorsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        home = dir / "home";
        // Staged under DESTDIR, so that an absolute VEL_SHOTCUT_FILTERS_DIR lands in the test's
        // folder too, never in the system's.
        const fs::path stage = dir / "stage";
        prefix = stage / "prefix";
        const fs::path shotcutFilters = VEL_SHOTCUT_FILTERS_DIR;
        filters = shotcutFilters.is_absolute() ? stage / shotcutFilters.relative_path()
                                               : prefix / shotcutFilters;
        const ProgramResult install = RunWith({"DESTDIR=" + stage.string()}, CMAKE_COMMAND,
                                              {"--install", BUILD_DIR, "--prefix", "/prefix"});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        // The hosts find the filters through the link the README recommends.
        fs::create_directories(home / ".frei0r-1");
        fs::create_directory_symlink(prefix / VEL_FREI0R_INSTALL_DIR, home / ".frei0r-1" / "lib");
    }

    // Kdenlive on `display`, with a temporary folder of the test's own, finding the installed
    // descriptions through XDG_DATA_DIRS.
    std::vector<std::string> KdenliveEnvironment(const std::string& display) const
    {
        std::vector<std::string> environment = HostEnvironment();
        for (const std::string& variable :
             {"DISPLAY=" + display, "TMPDIR=" + (dir / "tmp").string(),
              "XDG_RUNTIME_DIR=" + (dir / "tmp").string(),
              // A user's install under /usr/local is found the same way, through the default list.
              "XDG_DATA_DIRS=" + (prefix / "share").string() + ":/usr/share"})
            environment.push_back(variable);
        return environment;
    }

    // The lines of Kdenlive's log that say it read each description with all its parameters.
    static std::vector<std::string> KdenliveParsed()
    {
        std::vector<std::string> parsed;
        for (const Filter& filter : kFilters)
            parsed.push_back("XML parsing of  \"frei0r." + std::string(filter.file) +
                             "\" . found " + std::to_string(filter.params) + " parameters");
        return parsed;
    }

    // What MLT's hosts see: the installed filters and nothing of the build tree.
    std::vector<std::string> HostEnvironment() const
    {
        const char* path = std::getenv("PATH");
        return {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + home.string(),
                "LANG=C.UTF-8"};
    }

    // 4 random frames, as raw RGBA and as the lossless AVI the projects use.
    std::string MakeClip(const std::string& ffmpeg)
    {
        const std::string frames = RandomBytes(kFrameBytes * kFrames, 19);
        WriteFile(dir / "clip.raw", frames);
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const ProgramResult result = RunProgram(
            ffmpeg, {"-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size,
                     "-r", "25", "-i", (dir / "clip.raw").string(), "-c:v", "rawvideo",
                     "-pix_fmt", "rgba", "-y", (dir / "clip.avi").string()});
        EXPECT_EQ(result.status, 0) << result.err;
        return frames;
    }

    // The frames through velfx as the projects ask: Film Gain with `filmGainSeed` and
    // `filmGainAmount`, Splash with each frame's seed, Solarize at amount 0.5.
    static std::string Expected(const std::string& frames, unsigned filmGainSeed = 7,
                                const char* filmGainAmount = "1")
    {
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        std::string out;
        for (int i = 0; i < kFrames; ++i) {
            std::string frame = frames.substr(kFrameBytes * i, kFrameBytes);
            const struct {
                const char* effect;
                unsigned seed;
                const char* amount;
            } steps[] = {{"film-grain", filmGainSeed, filmGainAmount},
                         {"splash", kSplashSeeds[i], "1"},
                         {"solarize", 0u, "0.5"}};
            for (const auto& step : steps) {
                const ProgramResult result =
                    RunProgram(VELFX_PATH, {"apply", step.effect, "--raw", size, "--seed",
                                            std::to_string(step.seed), "--seed-step", "0",
                                            "--amount", step.amount},
                               frame);
                EXPECT_EQ(result.status, 0) << result.err;
                frame = result.out;
            }
            out += frame;
        }
        return out;
    }

    const testfiles::TempFolder dir{"editors"};
    fs::path prefix, home;
    fs::path filters;  // the installed Shotcut filter folders
};

// Kdenlive reads every description, with all its parameters, of a project that uses them. Then,
// as a user would, by pointer and keys at the places Kdenlive's default layout puts things on
// a 1280x800 screen: the Effects tab, "grain" in its search box; then the timeline zoomed in
// step by step until the clip of 4 frames can be clicked, and the clip's effect stack shown.
// What the screen shows is read back with tesseract.
TEST_F(EditorsTest, KdenliveParsesTheDescriptionsFindsFilmGrainAndShowsAmount)
{
    REQUIRE_PROGRAM(kdenlive, "kdenlive");
    REQUIRE_PROGRAM(session, "dbus-run-session");
    REQUIRE_PROGRAM(xvfb, "Xvfb");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    REQUIRE_PROGRAM(xdotool, "xdotool");
    REQUIRE_PROGRAM(tesseract, "tesseract");
    MakeClip(ffmpeg);
    const fs::path project = dir / "project.kdenlive";
    WriteFile(project, KdenliveProject(dir / "clip.avi"));
    fs::create_directory(dir / "tmp");
    fs::permissions(dir / "tmp", fs::perms::owner_all);

    const VirtualDisplay display(xvfb, dir);
    ASSERT_FALSE(display.Name().empty()) << ReadFile(dir / "xvfb.log");
    std::string search, stack;
    {
        // The whole screen: the window's size decides where everything is.
        Background editor({session, "--", kdenlive, "-qwindowgeometry", "1280x800+0+0",
                           project.string()},
                          KdenliveEnvironment(display.Name()), dir / "kdenlive.log");
        ASSERT_TRUE(editor.Started());
        WaitForLines(dir / "kdenlive.log", KdenliveParsed(), std::chrono::seconds(60));
        // The window comes up after the effects are read; tried twice, as the first clicks can
        // come before it is ready.
        for (int attempt = 0; attempt < 2 && !Contains(search, "Film Grain"); ++attempt) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
                     {"mousemove", "121", "392", "click", "1"},  // the Effects tab
                     {"mousemove", "90", "76", "click", "1"},    // its search box
                     {"key", "ctrl+a"},
                     {"type", "grain"}})
                Xdotool(xdotool, display.Name(), step);
            search = ReadScreen(display.Name(), dir, "180:120:0:85");
        }
        for (int zoom = 0; zoom < 8; ++zoom)
            Xdotool(xdotool, display.Name(), {"mousemove", "1244", "784", "click", "1"});
        Xdotool(xdotool, display.Name(), {"mousemove", "265", "567", "click", "1"});   // the clip
        Xdotool(xdotool, display.Name(), {"mousemove", "1040", "752", "click", "1"});  // its effects
        stack = ReadScreen(display.Name(), dir, "390:300:890:440");
        // SIGKILL at once: SIGTERM waits on a save dialog, and the lock an early kill leaves
        // in TMPDIR goes with the test's folder.
        editor.Stop(SIGKILL);
    }
    const std::string log = ReadFile(dir / "kdenlive.log");
    for (const std::string& line : KdenliveParsed())
        EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
    EXPECT_FALSE(Contains(log, "plugin not available: \"frei0r.vel-")) << log;
    EXPECT_TRUE(Contains(search, "Film Grain")) << "the search for grain shows:\n" << search;
    for (const char* text : {"Film Grain", "Seed", "Amount", "100%"})
        EXPECT_TRUE(Contains(stack, text)) << text << " in the effect stack:\n" << stack;
}

// What Shotcut's Filters panel shows beside the list, the controls of the chosen filter.
const char* const kShotcutPanel = "340:130:262:135";

// The value of parameter `index` in the first filter after `after` in a saved project.
std::string SavedParam(const std::string& project, const std::string& after, int index)
{
    const std::size_t at = project.find(after);
    const std::string tag = "<property name=\"" + std::to_string(index) + "\">";
    const std::size_t end = project.find("</filter>", at);
    const std::size_t param = project.find(tag, at);
    if (at == std::string::npos || param == std::string::npos || param > end)
        return "";
    const std::size_t value = param + tag.size();
    return project.substr(value, project.find('<', value) - value);
}

// Drives Shotcut as a user would, by pointer and keys, at the places its default layout puts
// things on a 1280x800 screen, saving after each of three rounds:
// 1. fit the timeline, pick the clip, show the Filters panel (it opens on the first filter,
//    Film Grain), show Splash's panel, Solarize's and Film Grain's again, press New seed;
// 2. type seed 123456 into Film Grain's seed box and 50 into its amount, and read the panel;
// 3. search the filters for "grain", read the list, and add Film Grain.
// The first round is tried twice, as the first clicks can come before the window is ready;
// each step is bounded.
struct ShotcutRounds {
    std::string afterNewSeed, afterTyping, afterAdding;  // the saved project after each round
    std::string panel, search;                           // what the screen showed
};

ShotcutRounds EditThroughTheFilterPanel(const std::string& xdotool, const std::string& display,
                                        const fs::path& project, const fs::path& dir)
{
    ShotcutRounds rounds;
    const std::vector<std::vector<std::string>> show = {
        {"mousemove", "933", "454", "click", "1"},   // fit the timeline to the window
        {"mousemove", "190", "560", "click", "1"},   // the clip on V1
        {"mousemove", "103", "397", "click", "1"},   // the Filters tab
        {"mousemove", "71", "186", "click", "1"},    // Splash
        {"mousemove", "71", "207", "click", "1"},    // Solarize
        {"mousemove", "71", "165", "click", "1"},    // Film Grain
        {"mousemove", "534", "179", "click", "1"},   // New seed
        {"key", "ctrl+s"}};
    bool saved = false;
    for (int attempt = 0; attempt < 2 && !saved; ++attempt) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        saved = StepsThatSave(xdotool, display, project, show);
    }
    if (!saved)
        return rounds;
    rounds.afterNewSeed = ReadFile(project);

    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"mousemove", "405", "179", "click", "--repeat", "2", "1"},  // the seed box
             {"key", "ctrl+a"},
             {"type", "123456"},
             {"key", "Return"},
             {"mousemove", "508", "241", "click", "--repeat", "2", "1"},  // the amount's box
             {"key", "ctrl+a"},
             {"type", "50"},
             {"key", "Return"}})
        Xdotool(xdotool, display, step);
    rounds.panel = ReadScreen(display, dir, kShotcutPanel);
    if (!StepsThatSave(xdotool, display, project, {{"key", "ctrl+s"}}))
        return rounds;
    rounds.afterTyping = ReadFile(project);

    Xdotool(xdotool, display, {"mousemove", "21", "367", "click", "1"});  // add a filter
    Xdotool(xdotool, display, {"type", "grain"});
    rounds.search = ReadScreen(display, dir, "600:80:0:190");
    if (StepsThatSave(xdotool, display, project,
                      {{"mousemove", "90", "206", "click", "1"}, {"key", "ctrl+s"}}))
        rounds.afterAdding = ReadFile(project);
    return rounds;
}

TEST_F(EditorsTest, ShotcutAddsEveryFilterFromTheInstalledFolders)
{
    REQUIRE_PROGRAM(shotcut, "shotcut");
    REQUIRE_PROGRAM(xvfb, "Xvfb");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    // Without xdotool the filters' panels are not tried; CI has it.
    const std::string xdotool = FindProgram("xdotool");
    if (xdotool.empty() && OnCi())
        FAIL() << "xdotool is not installed (CI=true)";
    // Shotcut reads its filters only from <its binary's folder>/../share/shotcut/qml, so a copy
    // of it runs in a tree of links to its own folders, with the installed ones among them.
    const fs::path system = fs::canonical(shotcut).parent_path().parent_path() / "share" / "shotcut";
    const fs::path tree = dir / "shotcut";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share" / "shotcut" / "qml" / "filters");
    fs::copy_file(fs::canonical(shotcut), tree / "bin" / "shotcut");
    for (const auto& entry : fs::directory_iterator(system))
        if (entry.path().filename() != "qml")
            fs::create_directory_symlink(entry.path(), tree / "share" / "shotcut" / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(system / "qml"))
        if (entry.path().filename() != "filters")
            fs::create_directory_symlink(entry.path(), tree / "share" / "shotcut" / "qml" / entry.path().filename());
    for (const fs::path& folder : {system / "qml" / "filters", filters})
        for (const auto& entry : fs::directory_iterator(folder))
            fs::create_directory_symlink(entry.path(), tree / "share" / "shotcut" / "qml" /
                                                           "filters" / entry.path().filename());
    const std::string frames = MakeClip(ffmpeg);
    const fs::path project = dir / "project.mlt";
    WriteFile(project, ShotcutProject(dir / "clip.avi"));

    const VirtualDisplay display(xvfb, dir);
    ASSERT_FALSE(display.Name().empty()) << ReadFile(dir / "xvfb.log");
    std::vector<std::string> environment = HostEnvironment();
    environment.push_back("DISPLAY=" + display.Name());
    const fs::path appdata = dir / "appdata";
    fs::create_directory(appdata);
    std::vector<std::string> added;
    for (const Filter& filter : kFilters)
        added.push_back("added filter \"" + std::string(filter.title) + "\"");
    const std::string opened = "<MainWindow::open> \"" + project.string() + "\"";
    std::string log;
    ShotcutRounds rounds;
    {
        Background editor({(tree / "bin" / "shotcut").string(), "--noupgrade", "--appdata",
                           appdata.string(), project.string()},
                          environment, dir / "shotcut.out");
        ASSERT_TRUE(editor.Started());
        std::vector<std::string> awaited = added;
        awaited.push_back(opened);
        WaitForLines(appdata / "shotcut-log.txt", awaited, std::chrono::seconds(30));
        if (!xdotool.empty())
            rounds = EditThroughTheFilterPanel(xdotool, display.Name(), project, dir);
        editor.Stop(SIGKILL);
        log = ReadFile(appdata / "shotcut-log.txt");
    }
    EXPECT_TRUE(Contains(log, opened)) << log;
    if (!xdotool.empty()) {
        // New seed gave Film Grain another whole seed of the box's range.
        const std::string drawn = SavedParam(rounds.afterNewSeed, "vel_film_gain<", 0);
        EXPECT_TRUE(std::regex_match(drawn, std::regex("[0-9]{1,6}")) && drawn != "7")
            << "seed after New seed: '" << drawn << "'\n" << rounds.afterNewSeed;
        // Film Grain's panel took the typed seed and amount; showing Splash's keyframed seed,
        // Solarize's amount and the moving-pattern boxes wrote nothing back.
        const std::string& saved = rounds.afterTyping;
        EXPECT_EQ(SavedParam(saved, "vel_film_gain<", 0), "123456") << saved;
        EXPECT_EQ(SavedParam(saved, "vel_film_gain<", 2), "0.5") << saved;
        EXPECT_EQ(SavedParam(saved, "vel_splash<", 0), kSplashKeys) << saved;
        EXPECT_EQ(SavedParam(saved, "vel_splash<", 2), "") << saved;
        EXPECT_EQ(SavedParam(saved, "vel_solarize<", 0), "0.5") << saved;
        EXPECT_FALSE(Contains(saved, "<property name=\"1\">1</property>")) << saved;
        // The seed shows as typed, without a thousands separator, beside the amount.
        if (OnCi() || !FindProgram("tesseract").empty()) {
            EXPECT_TRUE(Contains(rounds.panel, "Seed 123456")) << rounds.panel;
            EXPECT_TRUE(Contains(rounds.panel, "Amount")) << rounds.panel;
            EXPECT_TRUE(Contains(rounds.search, "Film Grain")) << "search for grain: " << rounds.search;
        }
        // Film Grain added anew moves by default, at full amount.
        const std::size_t added = rounds.afterAdding.rfind("vel_film_gain<");
        ASSERT_NE(added, std::string::npos) << rounds.afterAdding;
        ASSERT_NE(added, rounds.afterAdding.find("vel_film_gain<")) << rounds.afterAdding;
        const std::string fresh = rounds.afterAdding.substr(added);
        EXPECT_EQ(SavedParam(fresh, "vel_film_gain<", 0), "0") << fresh;
        EXPECT_EQ(SavedParam(fresh, "vel_film_gain<", 1), "1") << fresh;
        EXPECT_EQ(SavedParam(fresh, "vel_film_gain<", 2), "1") << fresh;
        // And melt renders what Shotcut saved with amount 0.5 as velfx does.
        const std::string melt = FindProgram("melt");
        if (!melt.empty()) {
            WriteFile(dir / "typed.mlt", saved);
            const std::string out = hostprograms::RunMelt(
                melt, HostEnvironment(), {(dir / "typed.mlt").string(), "out=" + std::to_string(kFrames - 1)},
                dir / "melt-out.raw", frames.size());
            EXPECT_TRUE(out == Expected(frames, 123456, "0.5")) << "melt on Shotcut's project";
        }
    }
    // Each folder's metadata is read and its filter added on the next line, with no QML
    // warning between or after.
    std::vector<std::string> lines;
    std::istringstream text(log);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    for (const Filter& filter : kFilters) {
        const std::string reading = "reading filter metadata \"" + std::string(filter.folder) + "\"";
        std::size_t at = 0;
        while (at < lines.size() && !Contains(lines[at], reading))
            ++at;
        ASSERT_LT(at + 1, lines.size()) << reading << "\n" << log;
        EXPECT_TRUE(Contains(lines[at + 1], "added filter \"" + std::string(filter.title) + "\""))
            << lines[at + 1];
    }
    for (const std::string& line : lines)
        EXPECT_FALSE(Contains(line, "vel_") && !Contains(line, "[Debug  ]")) << line;
}

// melt renders both editors' projects, the seed keyframed in one filter, byte for byte as
// velfx renders the same frames. A saved project renders its whole black track, so out= stops
// it after the clip.
TEST_F(EditorsTest, MeltRendersBothEditorsProjectsAsVelfx)
{
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    const std::string expected = Expected(MakeClip(ffmpeg));
    WriteFile(dir / "project.kdenlive", KdenliveProject(dir / "clip.avi"));
    WriteFile(dir / "project.mlt", ShotcutProject(dir / "clip.avi"));
    for (const char* project : {"project.kdenlive", "project.mlt"}) {
        const std::string out =
            hostprograms::RunMelt(melt, HostEnvironment(),
                                  {(dir / project).string(), "out=" + std::to_string(kFrames - 1)},
                                  dir / "melt-out.raw", expected.size());
        EXPECT_TRUE(out == expected) << project;
    }
}

// The parameters of melt -query's answer, by identifier: each one's lines.
std::vector<std::string> QueriedParameters(const std::string& answer)
{
    std::vector<std::string> identifiers;
    static const std::regex identifier(R"(\n  - identifier: (\S+))");
    for (std::sregex_iterator it(answer.begin(), answer.end(), identifier), end; it != end; ++it)
        identifiers.push_back((*it)[1]);
    return identifiers;
}

// A number the editors keep with 6 significant digits (MLT writes doubles with %g) survives.
bool SurvivesSixDigits(const std::string& text)
{
    const double value = std::strtod(text.c_str(), nullptr);
    char kept[32];
    std::snprintf(kept, sizeof kept, "%g", value);
    return std::strtod(kept, nullptr) == value;
}

TEST_F(EditorsTest, DescriptionsNameOnlyWhatMeltReports)
{
    REQUIRE_PROGRAM(melt, "melt");
    const ProgramResult all = RunWith(HostEnvironment(), melt, {"-query", "filters"});
    ASSERT_EQ(all.status, 0) << all.err;
    const fs::path share = prefix / "share";
    EXPECT_FALSE(fs::exists(share / "mlt-7")) << "MLT's metadata installs only when asked for";
    for (const Filter& filter : kFilters) {
        SCOPED_TRACE(filter.file);
        const std::string service = std::string("frei0r.") + filter.file;
        EXPECT_TRUE(Contains(all.out, "  - " + service + "\n")) << all.out;
        const ProgramResult query = RunWith(HostEnvironment(), melt, {"-query", "filter=" + service});
        ASSERT_EQ(query.status, 0) << query.err;
        const std::vector<std::string> reported = QueriedParameters(query.out);
        ASSERT_EQ(reported.size(), static_cast<std::size_t>(filter.params)) << query.out;
        const std::set<std::string> known(reported.begin(), reported.end());

        // Kdenlive: the effect's tag, its parameters by index, ranges that survive a save.
        const std::string kdenlive = ReadFile(share / "kdenlive" / "effects" / (std::string(filter.file) + ".xml"));
        EXPECT_TRUE(Contains(kdenlive, "<effect tag=\"" + service + "\" id=\"" + service + "\""));
        EXPECT_TRUE(Contains(kdenlive, "<name>" + std::string(filter.title) + "</name>"));
        std::vector<std::string> described;
        static const std::regex parameter(R"(<parameter ([^>]*)>)");
        static const std::regex attribute(R"re((\w+)="([^"]*)")re");
        for (std::sregex_iterator it(kdenlive.begin(), kdenlive.end(), parameter), end; it != end; ++it) {
            const std::string attributes = (*it)[1];
            for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute); a != end; ++a) {
                const std::string key = (*a)[1], value = (*a)[2];
                if (key == "name")
                    described.push_back(value);
                if (key == "min" || key == "max" || key == "default") {
                    EXPECT_TRUE(SurvivesSixDigits(value)) << key << "=" << value;
                }
                if (key == "max") {
                    EXPECT_LE(std::strtod(value.c_str(), nullptr), 999999.0);
                }
            }
        }
        EXPECT_EQ(described, reported) << "Kdenlive's parameters";
        if (filter.params > 1) {
            EXPECT_TRUE(Contains(kdenlive, std::to_string(velLoader::SeedPeriod(filter.index)) + " apart"))
                << "the description tells the period";
        }
        // Amount in percent, stored as the filter's fraction, the full effect by default.
        EXPECT_TRUE(Contains(kdenlive, "<parameter type=\"animated\" name=\"" +
                                           std::to_string(filter.params - 1) +
                                           "\" default=\"1\" min=\"0\" max=\"100\" "
                                           "factor=\"100\" suffix=\"%\">\n        <name>Amount</name>"))
            << kdenlive;

        // Shotcut: the service, and only known parameters set, with a seed range that survives.
        const fs::path folder = filters / filter.folder;
        EXPECT_TRUE(Contains(ReadFile(folder / "meta.qml"), "mlt_service: '" + service + "'"));
        EXPECT_TRUE(fs::file_size(folder / "icon.png") > 0);
        const std::string ui = ReadFile(folder / "ui.qml");
        EXPECT_TRUE(Contains(ui, "property string amountParam: '" +
                                     std::to_string(filter.params - 1) + "'"));
        // Solarize leaves the seed's names empty.
        static const std::regex param(R"(property string \w+: '([^']+)')");
        for (std::sregex_iterator it(ui.begin(), ui.end(), param), end; it != end; ++it)
            EXPECT_EQ(known.count((*it)[1]), 1u) << "Shotcut sets " << (*it)[1];
        static const std::regex maximum(R"(maximumValue: (\S+))");
        for (std::sregex_iterator it(ui.begin(), ui.end(), maximum), end; it != end; ++it)
            EXPECT_TRUE(SurvivesSixDigits((*it)[1])) << (*it)[1];

        // MLT's metadata, in a data folder of MLT's own folders and ours: the same parameters,
        // now with titles.
        const std::string yml = "filter_" + service + ".yml";
        const std::string metadata = ReadFile(fs::path(VEL_EDITORS_BUILD_DIR) / "mlt" / yml);
        EXPECT_TRUE(Contains(metadata, "identifier: " + service + "\n")) << yml;
        EXPECT_EQ(QueriedParameters(metadata), reported) << yml;
    }
}

TEST_F(EditorsTest, MltMetadataGivesMeltTheTitles)
{
    REQUIRE_PROGRAM(melt, "melt");
    // MLT reads metadata from its data folder only: a copy of it, of links, with ours added.
    const fs::path system = "/usr/share/mlt-7";
    if (!fs::is_directory(system / "frei0r"))
        GTEST_SKIP() << system << " has no frei0r folder";
    const fs::path data = dir / "mlt-data";
    fs::create_directories(data / "frei0r");
    for (const auto& entry : fs::directory_iterator(system))
        if (entry.path().filename() != "frei0r")
            fs::create_directory_symlink(entry.path(), data / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(system / "frei0r"))
        fs::create_symlink(entry.path(), data / "frei0r" / entry.path().filename());
    // Ours replace any the system has, as from an installed package.
    for (const auto& entry : fs::directory_iterator(fs::path(VEL_EDITORS_BUILD_DIR) / "mlt")) {
        fs::remove(data / "frei0r" / entry.path().filename());
        fs::create_symlink(entry.path(), data / "frei0r" / entry.path().filename());
    }
    std::vector<std::string> environment = HostEnvironment();
    environment.push_back("MLT_DATA=" + data.string());
    for (const Filter& filter : kFilters) {
        const ProgramResult query = RunWith(environment, melt,
                                            {"-query", std::string("filter=frei0r.") + filter.file});
        ASSERT_EQ(query.status, 0) << query.err;
        EXPECT_TRUE(Contains(query.out, std::string("title: ") + filter.title)) << query.out;
        if (filter.params > 1) {
            EXPECT_TRUE(Contains(query.out, "title: Seed")) << query.out;
            EXPECT_TRUE(Contains(query.out, "title: Moving pattern")) << query.out;
        }
        EXPECT_TRUE(Contains(query.out, "title: Amount")) << query.out;
    }
}

}  // namespace
