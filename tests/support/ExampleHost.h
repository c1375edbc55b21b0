// examples/host as the tests build and run it: copied out of the source tree, built with
// CMake against an installed velEffect, and what it must print.
#pragma once

#include "RunProgram.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace examplehost {

namespace fs = std::filesystem;

// 32-bit FNV-1a, the checksum the example prints.
inline std::uint32_t Fnv1a(const std::vector<unsigned char>& bytes)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : bytes)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

// What the example must print. Its frame holds pixel i = levels i .. i + 3 (mod 5) of
// {0, 127, 128, 200, 255}; Solarize keeps a colour below 128 and turns v into 255 - v above,
// so the colours become {0, 127, 127, 55, 0} at the same places, and byte 3 is kept.
inline std::string ExpectedOutput()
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

// A clean environment (the system's PATH and nothing else, so no library path either), with
// `environment` entries added.
inline ProgramResult Clean(const std::vector<std::string>& command,
                           const std::vector<std::string>& environment = {},
                           const std::string& folder = std::string())
{
    std::vector<std::string> args = {"-i", "PATH=/usr/bin:/bin"};
    args.insert(args.end(), environment.begin(), environment.end());
    args.insert(args.end(), command.begin(), command.end());
    return RunProgram("/usr/bin/env", args, "", folder);
}

// Copies the example to dir/src, so that nothing can reach into the source tree beside it,
// and builds it in dir/build with CMake and the `cache` entries given (where to find
// velEffect); "" when it built, or what CMake said.
inline std::string BuildWithCMake(const fs::path& dir, const std::vector<std::string>& cache)
{
    fs::copy(EXAMPLE_DIR, dir / "src", fs::copy_options::recursive);
    std::vector<std::string> configure = {
        CMAKE_COMMAND, "-S", (dir / "src").string(), "-B", (dir / "build").string(),
        "-G", CMAKE_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" CMAKE_MAKE_PROGRAM,
        "-DCMAKE_CXX_COMPILER=" CMAKE_CXX_COMPILER};
    configure.insert(configure.end(), cache.begin(), cache.end());
    const std::vector<std::string> build = {CMAKE_COMMAND, "--build", (dir / "build").string()};
    for (const std::vector<std::string>& step : {configure, build}) {
        const ProgramResult result = Clean(step);
        if (result.status != 0)
            return result.out + result.err;
    }
    return "";
}

}  // namespace examplehost
