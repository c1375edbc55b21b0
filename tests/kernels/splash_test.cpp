// "Splash" on both kernel paths: fixed answers, the clamps at every edge, the displacement
// window, byte 3 on each path and the model over every tail length and padded pitches.
#include "EffectModel.h"
#include "Frames.h"
#include "KernelPath.h"
#include "velEffect/effects/Splash.h"

#include <gtest/gtest.h>

namespace {

constexpr auto Render = &RenderOnPath<CSplashEffect>;

// Source pixel (x, y) holds x, y and a marker as colour and byte 3 = 0x80 + x, so every
// destination pixel tells where it came from.
void FillWithCoordinates(TestFrame& frame, long width, long height)
{
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            unsigned char* p = frame.Pixel(x, y);
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = 0x5A;
            p[3] = static_cast<unsigned char>(0x80 + x);
        }
}

TEST(Splash, FourByOneFrameOfSeedZero)
{
    TestFrame src(4, 1);
    FillWithCoordinates(src, 4, 1);  // A, B, C, D = columns 0..3
    auto pixel = [&](long x, unsigned char alpha) {
        const unsigned char* p = src.Pixel(x, 0);
        return std::vector<unsigned char>{p[0], p[1], p[2], alpha};
    };
    TestFrame vector(4, 1), scalar(4, 1);
    scalar.Fill(0x11000000);
    std::vector<unsigned char> want;
    for (long x : {3, 0, 2, 3})  // D, A, C, D, byte 3 included
        for (unsigned char b : pixel(x, src.Pixel(x, 0)[3]))
            want.push_back(b);
    for (const KernelPathCase& path : VectorPaths())
        EXPECT_EQ(Render(path, vector, src, 0), want) << path.Name();
    want.clear();
    for (long x : {0, 0, 0, 2})  // colours of A, A, A, C; byte 3 kept
        for (unsigned char b : pixel(x, 0x11))
            want.push_back(b);
    EXPECT_EQ(Render(false, scalar, src, 0), want);
}

// Seed 0 on 5 x 3, vector path. The field starts 41 158 212 0 18467 8430 13005 1 ...; group
// g of row y reads its column values from 2 * (y * (W / 4) + g) + i and its row values one
// above, so row 1 starts at index 2, not 4: the one-pixel tail of a row moves nothing. The
// sources were worked out from those values by x + 4 - rx % 8 and y + 4 - ry % 8, clamped.
// Column 4 is the tail, whose values are the kernel's choice; it only has to be a source
// within the window.
TEST(Splash, RowsAfterTheFirstReadTheirGroupsValues)
{
    const long source[3][4][2] = {
        {{3, 0}, {0, 0}, {2, 2}, {4, 1}},
        {{0, 2}, {4, 2}, {3, 0}, {1, 0}},
        {{1, 0}, {0, 1}, {1, 2}, {4, 0}},
    };
    for (const KernelPathCase& path : VectorPaths()) {
        SCOPED_TRACE(path.Name());
        TestFrame src(5, 3, 4), dst(5, 3, 8);
        FillWithCoordinates(src, 5, 3);
        Render(path, dst, src, 0);
        for (long y = 0; y < 3; ++y) {
            for (long x = 0; x < 4; ++x) {
                const unsigned char* s = src.Pixel(source[y][x][0], source[y][x][1]);
                EXPECT_TRUE(std::equal(s, s + 4, dst.Pixel(x, y))) << "pixel " << x << "," << y;
            }
            const unsigned char* tail = dst.Pixel(4, y);
            EXPECT_GE(tail[0], 1) << "row " << y;  // column 4 + d for d in -3..4, clamped to 0..4
            EXPECT_EQ(tail[3], 0x80 + tail[0]) << "row " << y;
            EXPECT_EQ(tail[2], 0x5A) << "row " << y;
        }
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

// Every displacement of -3 .. 4 in each direction (a column or row value with r mod 8 = 4 - d)
// at every pixel of frames from 1 x 1 up, so against all four edges, through the vector path's
// groups and tails, on every row of the kernel table this processor runs. Each case renders
// the first seed whose field gives the pixel that value; the generator makes some pairs of
// neighbouring values impossible, so the two directions are sought one at a time.
TEST(Splash, KernelsClampAtEveryEdge)
{
    const long sizes[][2] = {{1, 1}, {3, 2}, {5, 5}, {9, 6}, {12, 1}};
    for (const KernelPathCase& path : KernelPaths())
        for (const auto& size : sizes) {
            const long w = size[0], h = size[1];
            const std::int32_t count = model::FieldCount(w, h);
            TestFrame src(w, h, 4);
            FillWithCoordinates(src, w, h);
            for (long y = 0; y < h; ++y)
                for (long x = 0; x < w; ++x)
                    for (std::size_t direction : {0, 1})  // the column, then the row
                        for (std::int32_t d = -3; d <= 4; ++d) {
                            SCOPED_TRACE(testing::Message()
                                         << path.Name() << " " << w << "x" << h << " pixel " << x
                                         << "," << y << (direction == 0 ? " column" : " row")
                                         << " displaced " << d);
                            const auto index = static_cast<std::size_t>(
                                model::SplashIndex(w, x, y, path.vector));
                            const std::uint32_t seed = model::SeedWhere(
                                count, path.vector, [&](const std::vector<std::int32_t>& field) {
                                    return field[index + direction] % 8 == 4 - d;
                                });
                            const std::vector<std::int32_t> want =
                                model::Field(count, seed, path.vector);
                            TestFrame dst(w, h, 8);
                            dst.Fill(0x33000000);
                            std::vector<std::int32_t> field(static_cast<std::size_t>(count), -1);
                            const KernelFrame frame = KernelFrameOf(dst.get(), src.get());
                            SplashEntry(path.Kernels(), frame, 8)(frame, field.data(), count,
                                                                  seed, 8);
                            const unsigned char* s =
                                src.Pixel(model::Clamp(x + 4 - want[index] % 8, w - 1),
                                          model::Clamp(y + 4 - want[index + 1] % 8, h - 1));
                            const unsigned char* p = dst.Pixel(x, y);
                            ASSERT_TRUE(std::equal(s, s + 3, p));
                            ASSERT_EQ(p[3], path.vector ? s[3] : 0x33);
                            ASSERT_EQ(field, want);
                            ASSERT_TRUE(dst.PaddingIntact());
                        }
        }
}

// With real fields, no pixel comes from more than 3 columns or rows left or up, or 4 right or
// down; over many seeds both extremes occur.
TEST(Splash, DisplacementStaysInsideTheWindow)
{
    const long w = 23, h = 13;
    TestFrame src(w, h);
    FillWithCoordinates(src, w, h);
    for (const KernelPathCase& path : KernelPaths()) {
        SCOPED_TRACE(path.Name());
        long minD = 0, maxD = 0;
        for (unsigned int seed = 0; seed < 40; ++seed) {
            TestFrame dst(w, h);
            Render(path, dst, src, seed * 2654435761u);
            for (long y = 0; y < h; ++y)
                for (long x = 0; x < w; ++x) {
                    const unsigned char* p = dst.Pixel(x, y);
                    ASSERT_EQ(p[2], 0x5A);
                    const long dx = p[0] - x, dy = p[1] - y;
                    ASSERT_GE(dx, -3);
                    ASSERT_LE(dx, 4);
                    ASSERT_GE(dy, -3);
                    ASSERT_LE(dy, 4);
                    minD = std::min({minD, dx, dy});
                    maxD = std::max({maxD, dx, dy});
                }
        }
        EXPECT_EQ(minD, -3);
        EXPECT_EQ(maxD, 4);
    }
}

TEST(Splash, UniformFramesStayUniform)
{
    for (long w : {1L, 6L}) {
        TestFrame src(w, 3), vector(w, 3), scalar(w, 3);
        src.Fill(0xC0123456);
        scalar.Fill(0x07000000);
        std::vector<unsigned char> want;
        for (long i = 0; i < 3 * w; ++i)
            want.insert(want.end(), {0x56, 0x34, 0x12, 0xC0});
        for (const KernelPathCase& path : VectorPaths())
            EXPECT_EQ(Render(path, vector, src, 9), want) << w << " " << path.Name();
        for (std::size_t i = 3; i < want.size(); i += 4)
            want[i] = 0x07;
        EXPECT_EQ(Render(false, scalar, src, 9), want) << w;
    }
}

TEST(Splash, BothPathsMatchTheModel)
{
    for (const KernelPathCase& path : KernelPaths()) {
        SCOPED_TRACE(path.Name());
        const bool vector = path.vector;
        model::ForEachFrameCase(
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 17, 63}, {1, 2, 3, 5, 9},
            {{0, 0}, {8, 0}, {0, 12}}, {0u, 0xFFFFFFFFu, 4242u}, [&](const model::FrameCase& c) {
                TestFrame src(c.width, c.height, c.srcPad, c.fill);
                TestFrame dst(c.width, c.height, c.dstPad, c.fill + 1000);
                const std::vector<unsigned char> before = dst.Pixels();
                ASSERT_EQ(Render(path, dst, src, c.seed),
                          model::Splash(src, before, c.width, c.height, c.seed, vector));
                ASSERT_TRUE(dst.PaddingIntact());
                ASSERT_TRUE(src.PaddingIntact());
            });
    }
}

// A host may render in place, with one frame as source and destination: the result is the
// out-of-place one, on every path, with padded rows and row tails of every length.
TEST(Splash, InPlaceRendersAsOutOfPlace)
{
    for (const KernelPathCase& path : KernelPaths()) {
        SCOPED_TRACE(path.Name());
        for (long width : {1L, 3L, 4L, 7L, 17L, 64L})
            for (long height : {1L, 2L, 9L, 33L})
                for (long pad : {0L, 12L}) {
                    // Three frames of the same bytes: a source, a destination and the one
                    // rendered in place.
                    TestFrame src(width, height, pad, 5), dst(width, height, pad, 5),
                        both(width, height, pad, 5);
                    const std::vector<unsigned char> outOfPlace = Render(path, dst, src, 99);
                    KernelPath scope(path);
                    CSplashEffect effect;
                    ASSERT_EQ(effect.OnRender(both.get(), both.get(), 99, 0, 0, 0), 0);
                    ASSERT_EQ(both.Pixels(), outOfPlace) << width << "x" << height << " pad " << pad;
                    ASSERT_TRUE(both.PaddingIntact());
                }
    }
}

}  // namespace
