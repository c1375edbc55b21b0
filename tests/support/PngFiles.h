// PNG files and bytes for the tests that run velfx as a program, through libpng, which is
// independent of velfx's own codec: one writer (any size, 8 or 16 bits, with or without gAMA),
// one reader (libpng's simple interface, whatever the file holds as 8-bit RGBA) and, for
// pictures past libpng's default limits, a reader with those limits lifted.
#pragma once

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace testfiles {

// An RGBA PNG written through libpng's full interface, to choose bit depth and gAMA.
inline std::string EncodePng(long width, long height, const Bytes& rgba, int depth, bool gama)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
        },
        [](png_structp) {});
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (gama)
        png_set_gAMA_fixed(png, info, 45455);  // the 1/2.2 of sRGB
    png_write_info(png, info);
    const std::size_t sample = depth / 8;
    Bytes row(static_cast<std::size_t>(4 * width) * sample);
    for (long y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(4 * width); ++i) {
            const unsigned char v = rgba[static_cast<std::size_t>(4 * width * y) + i];
            for (std::size_t b = 0; b < sample; ++b)
                row[i * sample + b] = v;  // 16 bits: v * 257, the same value
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Bytes DecodePng(const std::string& bytes, long& width, long& height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Bytes pixels;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        ADD_FAILURE() << image.message;
        return pixels;
    }
    image.format = PNG_FORMAT_RGBA;
    width = image.width;
    height = image.height;
    pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    return pixels;
}

// An 8-bit RGBA PNG of any size libpng's full interface reads once its own limits are lifted.
inline Bytes DecodeWidePng(const std::string& bytes, long& width, long& height)
{
    struct Source {
        const std::string& bytes;
        std::size_t at;
    } source{bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes pixels;
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed";
        png_destroy_read_struct(&png, &info, nullptr);
        return Bytes();
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
        Source& from = *static_cast<Source*>(png_get_io_ptr(p));
        if (from.at + length > from.bytes.size())
            png_error(p, "short");
        std::memcpy(data, from.bytes.data() + from.at, length);
        from.at += length;
    });
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    width = static_cast<long>(png_get_image_width(png, info));
    height = static_cast<long>(png_get_image_height(png, info));
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png_get_bit_depth(png, info), 8);
    pixels.resize(static_cast<std::size_t>(4 * width * height));
    for (long y = 0; y < height; ++y)
        png_read_row(png, pixels.data() + static_cast<std::size_t>(4 * width * y), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

inline void WritePng(const fs::path& path, Picture& picture)
{
    WriteFile(path, EncodePng(picture.width, picture.height, picture.pixels, 8, false));
    ASSERT_TRUE(fs::exists(path)) << "cannot write " << path;
}

// An empty picture, and a test failure, when the file is no readable PNG.
inline Picture ReadPng(const fs::path& path)
{
    SCOPED_TRACE(path.string());
    Picture picture;
    picture.pixels = DecodePng(ReadFile(path), picture.width, picture.height);
    if (picture.pixels.empty())
        picture.width = picture.height = 0;
    return picture;
}

}  // namespace testfiles
