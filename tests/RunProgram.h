// Runs a program as a child process, feeding its stdin and capturing stdout and stderr.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// `folder`, when not empty, is the child's working folder.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = std::string(),
                         const std::string& folder = std::string());
