// The two ways velfx fails, each with its exit status: the command line was wrong, or the
// work could not be done. The message is the whole line the user sees after "velfx: ".
#pragma once

#include <stdexcept>
#include <string>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};
