// Why the loader could not find, load or use the effect module, as one line for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace velLoader {

class LoadError : public std::runtime_error {
public:
    explicit LoadError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace velLoader
