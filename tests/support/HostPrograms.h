// Running the real programs the host tests drive, melt among them, which now and then fails
// on a loaded machine in ways of its own.
#pragma once

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hostprograms {

// A program run with extra environment variables, through env(1).
inline ProgramResult RunWith(const std::vector<std::string>& environment,
                             const std::string& program, const std::vector<std::string>& args,
                             std::chrono::seconds timeout = std::chrono::seconds(0))
{
    std::vector<std::string> all = environment;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all, std::string(), std::string(), timeout);
}

// Runs melt with `args` followed by a consumer that writes raw RGBA frames to `out`, and
// returns those frames, of which the caller expects `expected` bytes.
inline std::string RunMelt(const std::string& melt, const std::vector<std::string>& environment,
                           std::vector<std::string> args, const std::filesystem::path& out,
                           std::size_t expected)
{
    args.insert(args.begin(), "-silent");
    for (const char* arg : {"-consumer", "", "f=rawvideo", "vcodec=rawvideo", "pix_fmt=rgba",
                            "an=1", "real_time=-2"})
        args.push_back(*arg ? arg : "avformat:" + out.string());
    // melt 7.12 itself fails in two ways on a loaded machine, without any filter too (with
    // 8 at once on 2 cores, about 1 run in 10 each): it never exits (every thread waits, the
    // main loop polls a consumer that has already ended), or it exits 0 having written
    // fewer frames than asked for, often none. Such a run is made again, and said on
    // stderr; any other failure fails the test. The melt tests also run alone (RUN_SERIAL),
    // which makes both rare.
    constexpr int kAttempts = 3;
    constexpr std::chrono::seconds kPatience(30);
    ProgramResult result;
    std::string frames;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        std::filesystem::remove(out);
        result = RunWith(environment, melt, args, kPatience);
        if (result.timedOut) {
            std::fprintf(stderr, "melt did not exit within %lld s (attempt %d of %d)\n",
                         static_cast<long long>(kPatience.count()), attempt, kAttempts);
            continue;
        }
        if (result.status != 0)
            break;
        std::ifstream file(out, std::ios::binary);
        frames.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (frames.size() >= expected)
            break;
        std::fprintf(stderr, "melt exited 0 with %zu of %zu bytes (attempt %d of %d)\n",
                     frames.size(), expected, attempt, kAttempts);
    }
    EXPECT_FALSE(result.timedOut) << "melt hung on every attempt";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(frames.size(), expected) << "melt's output";
    return frames;
}

}  // namespace hostprograms
