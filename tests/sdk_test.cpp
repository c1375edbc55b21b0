// The SDK as a host writer meets it: the project installed into an empty prefix, and
// examples/host copied out of the source tree and built against that prefix alone, with
// CMake and with pkg-config, then run.
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testfiles::MakeTempFolder;

namespace {

// 32-bit FNV-1a, the checksum the example prints.
std::uint32_t Fnv1a(const std::vector<unsigned char>& bytes)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

// What the example must print. Its frame holds pixel i = levels i .. i + 3 (mod 5) of
// {0, 127, 128, 200, 255}; Solarize keeps a colour below 128 and turns v into 255 - v above,
// so the colours become {0, 127, 127, 55, 0} at the same places, and byte 3 is kept.
std::string ExpectedOutput()
{
    const std::vector<unsigned char> solarized = {
        0,   127, 127, 200,  // 0 127 128 | 200
        127, 127, 55,  255,  // 127 128 200 | 255
        127, 55,  0,   0,    // 128 200 255 | 0
        55,  0,   0,   127,  // 200 255 0 | 127
        0,   0,   127, 128,  // 255 0 127 | 128
    };
    char checksum[16];
    std::snprintf(checksum, sizeof checksum, "%08x", static_cast<unsigned>(Fnv1a(solarized)));
    return "0 Film Gain: Produce Film Grain in Movie\n"
           "1 Solarize: Normalize the colors to 128\n"
           "2 Splash: Splash the colors to 128\n"
           "Solarize 5x1: " +
           std::string(checksum) + "\n";
}

// A clean environment: no library path, so the example finds the libraries as installed.
ProgramResult Clean(const std::vector<std::string>& command)
{
    std::vector<std::string> args = {"-i", "PATH=/usr/bin:/bin"};
    args.insert(args.end(), command.begin(), command.end());
    return RunProgram("/usr/bin/env", args);
}

class SdkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempFolder("sdk");
        ASSERT_FALSE(dir.empty());
        prefix = dir / "prefix";
        const ProgramResult install =
            RunProgram(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.string()});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        // The example's own copy, so that nothing can reach into the source tree beside it.
        fs::copy(EXAMPLE_DIR, dir / "src", fs::copy_options::recursive);
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }

    fs::path dir;
    fs::path prefix;
};

// The CMake package names its files relative to itself, so the tree may first be moved.
TEST_F(SdkTest, TheExampleBuildsWithCMakeAgainstAMovedPrefixAloneAndRuns)
{
    const fs::path moved = dir / "moved";
    fs::rename(prefix, moved);
    const fs::path build = dir / "build";
    // The system's folders are not searched, so no other velEffect can be found.
    const ProgramResult configure =
        Clean({CMAKE_COMMAND, "-S", (dir / "src").string(), "-B", build.string(), "-G",
               CMAKE_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" CMAKE_MAKE_PROGRAM,
               "-DCMAKE_CXX_COMPILER=" CMAKE_CXX_COMPILER, "-DCMAKE_PREFIX_PATH=" + moved.string(),
               "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const ProgramResult compile = Clean({CMAKE_COMMAND, "--build", build.string()});
    ASSERT_EQ(compile.status, 0) << compile.out << compile.err;

    const ProgramResult run = Clean({(build / "effect_host").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedOutput());
}

TEST_F(SdkTest, TheExampleBuildsWithPkgConfigAgainstThePrefixAloneAndRuns)
{
    REQUIRE_PROGRAM(pkgConfig, "pkg-config");
    // PKG_CONFIG_LIBDIR replaces the system's search path: only the prefix is searched.
    const std::string script =
        "set -e; flags=$(" + pkgConfig + " --cflags --libs velEffect); module=$(" + pkgConfig +
        " --variable=module velEffect); test -f \"$module\"; " CMAKE_CXX_COMPILER
        " -std=c++17 -o host src/host.cpp $flags -DVEL_MODULE=\"\\\"$module\\\"\"";
    const ProgramResult compile =
        RunProgram("/usr/bin/env",
                   {"-i", "PATH=/usr/bin:/bin",
                    "PKG_CONFIG_LIBDIR=" + (prefix / PKGCONFIG_DIR).string(), "/bin/sh", "-c",
                    script},
                   "", dir.string());
    ASSERT_EQ(compile.status, 0) << compile.out << compile.err;

    const ProgramResult run = Clean({(dir / "host").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedOutput());
}

}  // namespace
