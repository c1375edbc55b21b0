// Temporary folders, whole files, random bytes and pictures for the tests, with no library.
// Beyond the C++ library it needs only GoogleTest; PngFiles.h adds PNG files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace testfiles {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Pixels of four bytes, rows back to back.
struct Picture {
    long width = 0;
    long height = 0;
    Bytes pixels;
};

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
inline Bytes AsBytes(const std::string& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// `count` bytes from a generator seeded with `fill`: the same seed gives the same bytes in
// every test, so raw frames and pictures made from one seed agree.
inline std::string RandomBytes(std::size_t count, unsigned fill)
{
    std::mt19937 random(fill);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// `frames` raw RGBA frames of width x height, back to back.
inline std::string RandomFrames(long width, long height, int frames, unsigned fill)
{
    return RandomBytes(static_cast<std::size_t>(4 * width * height * frames), fill);
}

inline Picture RandomPicture(long width, long height, unsigned fill)
{
    return Picture{width, height, AsBytes(RandomFrames(width, height, 1, fill))};
}

// A new empty folder in the tests' temporary folder, named `prefix` and six random characters.
// An empty path, and a test failure, when it cannot be made.
inline fs::path MakeTempFolder(const std::string& prefix)
{
    std::string pattern = (fs::path(::testing::TempDir()) / (prefix + "-XXXXXX")).string();
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "cannot make " << pattern;
        return fs::path();
    }
    return pattern;
}

// A folder of MakeTempFolder's, removed with all it holds when the object goes: a test that
// stops at a failed ASSERT leaves nothing behind either. It reads as the folder's path.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) : m_path(MakeTempFolder(prefix)) {}
    ~TempFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    operator const fs::path&() const { return m_path; }
    const fs::path& path() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }
    fs::path operator/(const fs::path& name) const { return m_path / name; }
    bool empty() const { return m_path.empty(); }
    std::string string() const { return m_path.string(); }

private:
    fs::path m_path;
};

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace testfiles
