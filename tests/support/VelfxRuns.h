// velfx run as a program by the tests of its inputs, outputs and streams: a folder of the
// test's own, runs through the shell, children whose streams a test sets up itself, and the
// checks those tests share. The including target defines VELFX_PATH.
#pragma once

#include "LoadedModule.h"
#include "Process.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velfxruns {

namespace fs = std::filesystem;
using namespace testfiles;

// Under a sanitizer velfx's peak memory includes the sanitizer's own (shadow memory for each
// allocation, state for each thread), so the memory bounds are checked in plain builds only.
#if defined(VEL_SANITIZED)
inline constexpr bool kMeasureMemory = false;
#else
inline constexpr bool kMeasureMemory = true;
#endif

// ThreadSanitizer delivers signals itself, once the thread a signal reaches calls into it. Now
// and then on two loaded cores (twice in one run's twelve signalled batches, then once in a few
// hundred) one was never delivered, and the batch ran to its end. Under it a signal that has
// not ended velfx is sent again; in every other build the first one must.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kResendSignals = true;
#else
inline constexpr bool kResendSignals = false;
#endif

// A child whose standard streams the test sets up itself: for inputs that stay open, a
// terminal, or a look at the memory it used.
struct Child {
    pid_t pid = -1;
    int status = -1;     // exit status, or 128 + signal number
    long peakKb = 0;     // the child's largest resident size
    bool finished = false;
};

// `args` started with stdin `in`, stdout `out` (the caller's descriptors, left open for it) and
// stderr into the file `err`.
inline Child Spawn(const std::vector<std::string>& args, int in, int out, const fs::path& err)
{
    testsupport::Launch launch;
    launch.argv = args;
    launch.in = testsupport::Stream::Descriptor(in);
    launch.out = testsupport::Stream::Descriptor(out);
    launch.err = testsupport::Stream::File(err.string(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child child;
    child.pid = testsupport::Start(launch);
    return child;
}

// Waits up to `limit`; a child still running then is killed and reported unfinished. With
// `resend`, that signal goes to the child again every half second while it runs.
inline void Wait(Child& child, std::chrono::seconds limit, int resend = 0)
{
    const testsupport::Ended ended = testsupport::WaitFor(child.pid, limit, resend);
    child.status = ended.status;
    child.peakKb = ended.peakKb;
    child.finished = ended.finished;
}

// A folder of the test's own, removed when the test ends however it ends.
class VelfxFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        std::signal(SIGPIPE, SIG_IGN);
    }

    static ProgramResult Velfx(const std::vector<std::string>& args,
                               const std::string& input = std::string())
    {
        return RunProgram(VELFX_PATH, args, input);
    }
    // Through the shell, for redirections and limits.
    static ProgramResult Shell(const std::string& script)
    {
        return RunProgram("/bin/sh", {"-c", script});
    }

    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    LoadedModule module;
    const testfiles::TempFolder dir{"velfx"};
};

inline void ExpectOneLineError(const std::string& err, const std::string& fragment,
                        const std::string& what)
{
    EXPECT_EQ(err.rfind("velfx: ", 0), 0u) << what << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << what << ": " << err;
    EXPECT_NE(err.find(fragment), std::string::npos)
        << what << ": expected '" << fragment << "' in: " << err;
}

inline std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The hidden names velfx builds outputs under, anywhere below `folder`.
inline std::vector<std::string> HiddenFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".velfx-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

}  // namespace velfxruns

// Tests that make device nodes, mounts or namespaces need root, which CI has; elsewhere they
// skip, and under CI=true they fail, so that CI can never pass by skipping.
#define REQUIRE_ROOT(what)                                                          \
    if (geteuid() != 0) {                                                           \
        if (OnCi())                                                                 \
            FAIL() << what << " needs root (CI=true)";                              \
        GTEST_SKIP() << what << " needs root; run as root to test it";              \
    }
