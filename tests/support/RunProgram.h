// Runs a program as a child process, feeding its stdin and capturing stdout and stderr.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool timedOut = false;  // killed because it outlived the time it was given
};

// `folder`, when not empty, is the child's working folder. A child still running after
// `timeout` (zero: no limit) is killed with SIGKILL.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = std::string(),
                         const std::string& folder = std::string(),
                         std::chrono::seconds timeout = std::chrono::seconds(0));

// The program's path on PATH, or "" when it is not installed.
std::string FindProgram(const std::string& name);

// CI=true: a test that lacks a program (or privilege) it needs fails there instead of skipping.
bool OnCi();

// A program that is not installed skips the test on a developer's machine and fails it in
// CI, so that CI can never pass by skipping (a gtest macro: use it inside a test).
#define REQUIRE_PROGRAM(variable, name)                                             \
    const std::string variable = FindProgram(name);                                 \
    if (variable.empty()) {                                                         \
        if (OnCi())                                                                 \
            FAIL() << name << " is not installed (CI=true)";                        \
        GTEST_SKIP() << name << " is not installed; this test needs it";            \
    }
