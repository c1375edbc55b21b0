// A plain model of the random effects, written from their pixel rules with nothing shared
// with the module: four separate recurrences, the field, and per-pixel index formulas. Tests
// compare the module's frames with it byte for byte.
#pragma once

#include "Frames.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace model {

struct Lcg {
    std::uint32_t state, multiplier, increment;
    std::int32_t Next()
    {
        state = state * multiplier + increment;
        return static_cast<std::int32_t>((state >> 16) & 0x7FFF);
    }
};

inline std::int32_t FieldCount(long width, long height)
{
    return static_cast<std::int32_t>((2 * std::int64_t{width} * height + 15) / 16 * 16);
}

// The scalar path draws one generator in order; the vector path four generators, one per
// position mod 4.
inline std::vector<std::int32_t> Field(std::int32_t count, std::uint32_t seed, bool vector)
{
    std::vector<std::int32_t> values(static_cast<std::size_t>(count));
    if (!vector) {
        Lcg lcg{seed, 214013, 2531011};
        for (auto& v : values)
            v = lcg.Next();
        return values;
    }
    Lcg lanes[4] = {{seed + 1, 214013, 2531011},
                    {seed, 17405, 10395331},
                    {seed + 1, 214013, 13737667},
                    {seed, 69069, 1}};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = lanes[i % 4].Next();
    return values;
}

inline long Clamp(long v, long last) { return std::clamp(v, 0L, last); }

// The field value Film Gain gives pixel (x, y). The vector path does not advance through a
// row's last W mod 4 pixels.
inline long GrainIndex(long width, long x, long y, bool vector)
{
    return vector ? y * 4 * (width / 4) + x : y * width + x;
}

// The field value Splash takes pixel (x, y)'s column from; its row comes from the next one.
// The vector path's index moves by 2 per whole group of four; a row's last W mod 4 pixels read
// on from where the groups stopped without moving it.
inline long SplashIndex(long width, long x, long y, bool vector)
{
    return vector ? 2 * (y * (width / 4) + x / 4) + x % 4 : 2 * (y * width + x);
}

// The first seed from 0 on whose field of `count` values satisfies `wanted`; a test failure
// when none of the first 100000 does.
template <class Wanted>
std::uint32_t SeedWhere(std::int32_t count, bool vector, Wanted wanted)
{
    for (std::uint32_t seed = 0; seed < 100000; ++seed)
        if (wanted(Field(count, seed, vector)))
            return seed;
    ADD_FAILURE() << "no seed gives the field that is wanted";
    return 0;
}

// Expected pixels of "Film Gain" in TestFrame::Pixels() order.
inline std::vector<unsigned char> FilmGrain(TestFrame& src, long width, long height,
                                            std::uint32_t seed, bool vector)
{
    const std::vector<std::int32_t> field = Field(FieldCount(width, height), seed, vector);
    std::vector<unsigned char> out;
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            const long index = GrainIndex(width, x, y, vector);
            const int offset = 32 - field[static_cast<std::size_t>(index)] % 64;
            const unsigned char* s = src.Pixel(x, y);
            for (int c = 0; c < 3; ++c)
                out.push_back(static_cast<unsigned char>(std::clamp(s[c] + offset, 0, 255)));
            out.push_back(s[3]);
        }
    return out;
}

// Expected pixels of "Splash"; `before` is the destination's content before the render, whose
// byte 3 the scalar path keeps.
inline std::vector<unsigned char> Splash(TestFrame& src, const std::vector<unsigned char>& before,
                                         long width, long height, std::uint32_t seed, bool vector)
{
    const std::vector<std::int32_t> field = Field(FieldCount(width, height), seed, vector);
    std::vector<unsigned char> out;
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            const long columnIndex = SplashIndex(width, x, y, vector);
            const long sx = Clamp(x + 4 - field[columnIndex] % 8, width - 1);
            const long sy = Clamp(y + 4 - field[columnIndex + 1] % 8, height - 1);
            const unsigned char* s = src.Pixel(sx, sy);
            out.insert(out.end(), s, s + 3);
            out.push_back(vector ? s[3] : before[static_cast<std::size_t>(4 * (y * width + x) + 3)]);
        }
    return out;
}

}  // namespace model

namespace model {

// One frame of a sweep: its size, the padding after each destination and source row, the
// seed, and a fill seed for the pixels that differs from case to case.
struct FrameCase {
    long width, height, dstPad, srcPad;
    std::uint32_t seed, fill;
};

// Runs `check` for every combination, with the case in the failure trace.
template <class Check>
void ForEachFrameCase(std::initializer_list<long> widths, std::initializer_list<long> heights,
                      std::initializer_list<std::pair<long, long>> pads,
                      std::initializer_list<std::uint32_t> seeds, Check check)
{
    std::uint32_t fill = 0;
    for (long w : widths)
        for (long h : heights)
            for (const auto& pad : pads)
                for (std::uint32_t seed : seeds) {
                    const FrameCase c{w, h, pad.first, pad.second, seed, ++fill};
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " pads " << pad.first
                                                    << "," << pad.second << " seed " << seed);
                    check(c);
                    if (testing::Test::HasFatalFailure())
                        return;
                }
}

}  // namespace model
