// ASCII letters lowercased, whatever the locale: how velfx folds names, extensions and formats.
#pragma once

#include <string>

namespace velfx {

constexpr char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string text)
{
    for (char& c : text)
        c = AsciiLower(c);
    return text;
}

}  // namespace velfx
