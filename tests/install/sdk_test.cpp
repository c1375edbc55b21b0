// The SDK as a host writer meets it: the project installed into an empty prefix, and
// examples/host copied out of the source tree and built against that prefix alone, with
// CMake and with pkg-config, then run.
#include "ExampleHost.h"
#include "RunProgram.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using examplehost::Clean;
using examplehost::ExpectedOutput;

class SdkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        prefix = dir / "prefix";
        const ProgramResult install =
            RunProgram(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.string()});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
    }

    const testfiles::TempFolder dir{"sdk"};
    fs::path prefix;
};

// The CMake package names its files relative to itself, so the tree may first be moved.
TEST_F(SdkTest, TheExampleBuildsWithCMakeAgainstAMovedPrefixAloneAndRuns)
{
    const fs::path moved = dir / "moved";
    fs::rename(prefix, moved);
    // The system's folders are not searched, so no other velEffect can be found.
    EXPECT_EQ(examplehost::BuildWithCMake(dir, {"-DCMAKE_PREFIX_PATH=" + moved.string(),
                                                "-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF",
                                                "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"}),
              "");

    const ProgramResult run = Clean({(dir / "build" / "effect_host").string()});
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
    fs::copy(EXAMPLE_DIR, dir / "src", fs::copy_options::recursive);
    const ProgramResult compile =
        Clean({"/bin/sh", "-c", script}, {"PKG_CONFIG_LIBDIR=" + (prefix / PKGCONFIG_DIR).string()},
              dir.string());
    ASSERT_EQ(compile.status, 0) << compile.out << compile.err;

    const ProgramResult run = Clean({(dir / "host").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ExpectedOutput());
}

}  // namespace
