// The Debian packages this build tree made (cmake --workflow --preset package): lintian's
// verdict, then installed with dpkg as a user installs them, used by every host with no
// setting at all, and removed again without a trace. The install, the hosts and the removal
// run in a mount namespace of the test's own whose /usr, /etc and /var are overlays on the
// machine's: dpkg sees a normal system, nothing outside sees the install, and two runs on one
// machine (two worktrees, CI beside a developer) never meet.
#include "ExampleHost.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testfiles::RandomBytes;
using testfiles::ReadFile;
using testfiles::TempFolder;
using testfiles::WriteFile;

namespace {

const std::vector<std::string> kPackages = {"veleffect", "veleffect-dev"};

// The package files of this build, by name; a failure when one is missing.
std::vector<std::string> PackageFiles()
{
    std::vector<std::string> files;
    for (const std::string& name : kPackages) {
        const fs::path file = fs::path(PACKAGE_DIR) / (name + "_" VEL_VERSION "_" DEB_ARCH ".deb");
        if (!fs::is_regular_file(file))
            ADD_FAILURE() << file << " is missing: cmake --workflow --preset package makes it";
        files.push_back(file.string());
    }
    return files;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// On the machine in any state: installed, half-installed, or removed with its configuration
// kept ("rc"). The abbreviation's second letter is the state; 'n' is not installed.
bool Known(const std::string& package)
{
    const ProgramResult query =
        RunProgram("/usr/bin/dpkg-query", {"-W", "-f=${db:Status-Abbrev}", package});
    return query.status == 0 && query.out.size() >= 2 && query.out[1] != 'n';
}

// dpkg waits for no lock of its own; another install on the machine may hold it a while.
ProgramResult Dpkg(const std::vector<std::string>& args)
{
    ProgramResult result;
    for (int attempt = 0; attempt < 60; ++attempt) {
        result = RunProgram("/usr/bin/dpkg", args, "", "", std::chrono::seconds(120));
        if (result.status == 0 || result.err.find("lock") == std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return result;
}

// Every path under /usr whose name could be one of ours.
std::set<std::string> OurNamesUnderUsr()
{
    std::set<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it("/usr", fs::directory_options::skip_permission_denied,
                                             error),
         end;
         it != end; it.increment(error)) {
        if (error)
            break;
        const std::string name = it->path().filename().string();
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.find("veleffect") != std::string::npos || lower.rfind("vel-", 0) == 0 ||
            name == "velfx" || lower.rfind("libsimage", 0) == 0 ||
            lower.rfind("libveloleaut", 0) == 0)
            found.insert(it->path().string());
    }
    return found;
}

// Purges the packages when the test leaves, however it leaves: files and dpkg's record of
// them, so that the machine is as it was.
class Removal {
public:
    ~Removal() { Remove(); }
    ProgramResult Remove()
    {
        ProgramResult result;
        result.status = 0;
        if (Known(kPackages[0]) || Known(kPackages[1]))
            result = Dpkg({"--purge", kPackages[1], kPackages[0]});
        return result;
    }
};

// While it lives, this process (and all it starts) sees /usr, /etc and /var as overlays whose
// upper layers lie on a tmpfs at `scratch`, in a mount namespace of its own that shares no
// mount with the machine's: what dpkg writes lands in the tmpfs and goes with the namespace.
// The process must have one thread, as unshare requires.
class PrivateSystem {
public:
    explicit PrivateSystem(const fs::path& scratch) : m_error(Enter(scratch)) {}
    ~PrivateSystem() { Leave(); }
    PrivateSystem(const PrivateSystem&) = delete;
    PrivateSystem& operator=(const PrivateSystem&) = delete;

    const std::string& Error() const { return m_error; }
    // The machine's own mount namespace, as a path nsenter takes.
    std::string Outside() const
    {
        return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_outside);
    }
    // Back in the machine's namespace; the private one, with all written into it, is gone.
    bool Leave()
    {
        if (m_outside < 0)
            return false;
        const bool back = setns(m_outside, CLONE_NEWNS) == 0;
        close(m_outside);
        m_outside = -1;
        return back;
    }

private:
    // The step that failed and why; empty once the process is inside.
    std::string Enter(const fs::path& scratch)
    {
        const auto failed = [](const std::string& step) { return step + ": " + std::strerror(errno); };
        m_outside = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (m_outside < 0)
            return failed("open /proc/self/ns/mnt");
        if (unshare(CLONE_NEWNS) != 0)
            return failed("unshare");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("make / private");
        fs::create_directories(scratch);
        if (mount("tmpfs", scratch.c_str(), "tmpfs", 0, "mode=0700") != 0)
            return failed("mount a tmpfs");
        for (const std::string name : {"usr", "etc", "var"}) {
            const fs::path upper = scratch / (name + "-upper"), work = scratch / (name + "-work");
            fs::create_directory(upper);
            fs::create_directory(work);
            const std::string options = "lowerdir=/" + name + ",upperdir=" + upper.string() +
                                        ",workdir=" + work.string();
            if (mount("overlay", ("/" + name).c_str(), "overlay", 0, options.c_str()) != 0)
                return failed("overlay /" + name);
        }
        return std::string();
    }

    int m_outside = -1;  // declared first: Enter, which m_error is made from, sets it
    std::string m_error;
};

// What dpkg on the machine itself, outside the namespace, knows of `package`.
bool KnownOutside(const PrivateSystem& system, const std::string& package)
{
    const ProgramResult query =
        RunProgram("/usr/bin/nsenter", {"--mount=" + system.Outside(), "/usr/bin/dpkg-query",
                                        "-W", "-f=${db:Status-Abbrev}", package});
    return query.status == 0 && query.out.size() >= 2 && query.out[1] != 'n';
}

// A run with a clean environment: a new HOME, the system's PATH, no FREI0R_PATH.
ProgramResult Clean(const fs::path& home, const std::string& program,
                    const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-i", "HOME=" + home.string(), "PATH=/usr/bin:/bin", program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all, "", home.string(), std::chrono::seconds(120));
}

TEST(Package, LintianFindsNoErrors)
{
    REQUIRE_PROGRAM(lintian, "lintian");
    const std::vector<std::string> files = PackageFiles();
    std::vector<std::string> args = {"--fail-on", "error", "--tag-display-limit", "0"};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult result = RunProgram(lintian, args, "", "", std::chrono::seconds(600));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::printf("lintian:\n%s%s", result.out.c_str(), result.err.c_str());
}

TEST(Package, InstalledEveryHostFindsTheEffectsAndRemovedNothingRemains)
{
    if (geteuid() != 0) {
        if (OnCi())
            FAIL() << "installing packages needs root (CI=true)";
        GTEST_SKIP() << "installing packages needs root";
    }
    REQUIRE_PROGRAM(dpkg, "dpkg");
    REQUIRE_PROGRAM(ffmpeg, "ffmpeg");
    REQUIRE_PROGRAM(melt, "melt");
    REQUIRE_PROGRAM(gstInspect, "gst-inspect-1.0");
    for (const std::string& name : kPackages)
        ASSERT_FALSE(Known(name)) << name << " is installed already; this test would remove it";
    const std::vector<std::string> files = PackageFiles();
    const TempFolder dir("package");
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir / "home");
    constexpr long kWidth = 64, kHeight = 20;  // ffmpeg pads rows to 64 bytes: 16 pixels
    const std::string input = RandomBytes(4 * kWidth * kHeight * 2, 20);
    WriteFile(dir / "in.raw", input);
    const std::set<std::string> before = OurNamesUnderUsr();

    std::vector<std::string> owned;
    PrivateSystem system(dir / "system");
    ASSERT_EQ(system.Error(), "") << "a private /usr, /etc and /var";
    {
        Removal removal;
        std::vector<std::string> install = {"--install"};
        install.insert(install.end(), files.begin(), files.end());
        const ProgramResult installed = Dpkg(install);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        const ProgramResult listed = RunProgram(dpkg, {"-L", kPackages[0], kPackages[1]});
        ASSERT_EQ(listed.status, 0) << listed.err;
        for (const std::string& path : Lines(listed.out))
            if (path != "/." && !fs::is_directory(path))
                owned.push_back(path);
        // dpkg itself, known on both sides, shows that the look outside works.
        EXPECT_TRUE(KnownOutside(system, "dpkg")) << "cannot look outside the namespace";
        for (const std::string& name : kPackages)
            EXPECT_FALSE(KnownOutside(system, name)) << name << " is seen outside the namespace";

        // Where Kdenlive, Shotcut and MLT read the effects' descriptions, and Pitivi the icons.
        if (VEL_EDITOR_FILES) {
            for (const std::string folder : {"/usr/share/kdenlive/effects/",
                                             "/usr/share/shotcut/qml/filters/",
                                             "/usr/share/mlt-7/frei0r/",
                                             "/usr/share/pitivi/pixmaps/effects/"})
                EXPECT_TRUE(std::any_of(owned.begin(), owned.end(),
                                        [&](const std::string& path) {
                                            return path.rfind(folder, 0) == 0;
                                        }))
                    << "nothing in " << folder;
        }

        const fs::path home = dir / "home";
        const ProgramResult list = Clean(home, "velfx", {"list"});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("Solarize"), std::string::npos) << list.out;

        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const ProgramResult velfx =
            Clean(home, "velfx", {"apply", "solarize", "--raw", size, "--threads", "1",
                                  (dir / "in.raw").string(), (dir / "velfx.raw").string()});
        EXPECT_EQ(velfx.status, 0) << velfx.err;
        const ProgramResult viaFfmpeg =
            Clean(home, ffmpeg,
                  {"-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-i",
                   (dir / "in.raw").string(), "-vf", "frei0r=vel-solarize", "-f", "rawvideo",
                   "-pix_fmt", "rgba", "-"});
        EXPECT_EQ(viaFfmpeg.status, 0) << viaFfmpeg.err;
        EXPECT_TRUE(viaFfmpeg.out == ReadFile(dir / "velfx.raw")) << "ffmpeg and velfx differ";
        EXPECT_FALSE(viaFfmpeg.out == input) << "the frames went through unchanged";

        const ProgramResult filters = Clean(home, melt, {"-query", "filters"});
        EXPECT_EQ(filters.status, 0) << filters.err;
        for (const char* name :
             {"frei0r.vel-film-gain", "frei0r.vel-solarize", "frei0r.vel-splash"})
            EXPECT_NE(filters.out.find(name), std::string::npos) << name << "\n" << filters.out;

        // A registry of its own, so that GStreamer scans the system's plug-ins afresh.
        const ProgramResult element =
            Clean(home, "/usr/bin/env",
                  {"GST_REGISTRY=" + (dir / "registry.bin").string(), gstInspect,
                   "frei0r-filter-splash"});
        EXPECT_EQ(element.status, 0) << element.out << element.err;

        // The -dev package's CMake package and pkg-config file, found where they look.
        fs::create_directory(dir / "example");
        EXPECT_EQ(examplehost::BuildWithCMake(dir / "example", {}), "");
        const ProgramResult example =
            Clean(home, (dir / "example" / "build" / "effect_host").string(), {});
        EXPECT_EQ(example.status, 0) << example.err;
        EXPECT_EQ(example.out, examplehost::ExpectedOutput());
        const ProgramResult module = Clean(home, "pkg-config", {"--variable=module", "velEffect"});
        EXPECT_EQ(module.status, 0) << module.err;
        EXPECT_TRUE(fs::is_regular_file(Lines(module.out).empty() ? "" : Lines(module.out)[0]))
            << "pkg-config's module: " << module.out;

        const ProgramResult removed = removal.Remove();
        EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    }
    for (const std::string& name : kPackages)
        EXPECT_FALSE(Known(name)) << name << " is still known to dpkg";

    EXPECT_FALSE(owned.empty());
    for (const std::string& path : owned)
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left behind";
    const std::set<std::string> after = OurNamesUnderUsr();
    for (const std::string& path : after)
        EXPECT_TRUE(before.count(path)) << path << " is new and left behind";

    // The machine itself never saw the packages.
    ASSERT_TRUE(system.Leave());
    for (const std::string& name : kPackages)
        EXPECT_FALSE(Known(name)) << name << " is known to the machine's dpkg";
    EXPECT_EQ(OurNamesUnderUsr(), before);
}

}  // namespace
