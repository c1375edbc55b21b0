// The two ways velfx fails: the command line was wrong, or the work could not be done. The
// message is the whole line the user sees after "velfx: "; cli/Errors.h gives each its exit
// status.
#pragma once

#include <stdexcept>
#include <string>

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};
