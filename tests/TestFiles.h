// Files and pictures for the tests that run velfx as a program: whole files in and out, and
// PNGs through libpng's simple interface, which is independent of velfx's own codec.
#pragma once

#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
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

inline Picture RandomPicture(long width, long height, unsigned fill)
{
    std::mt19937 random(fill);
    Picture picture{width, height, Bytes(static_cast<std::size_t>(4 * width * height))};
    for (unsigned char& byte : picture.pixels)
        byte = static_cast<unsigned char>(random());
    return picture;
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

inline std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void WritePng(const fs::path& path, Picture& picture)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr))
        << image.message;
}

// An empty picture, and a test failure, when the file is no readable PNG.
inline Picture ReadPng(const fs::path& path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return picture;
    }
    image.format = PNG_FORMAT_RGBA;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr))
        << image.message;
    return picture;
}

}  // namespace testfiles
