// "Film Gain" on both kernel paths: fixed answers, the clamps, the vector path's row tail and
// the model over every tail length and padded pitches.
#include "EffectModel.h"
#include "Frames.h"
#include "KernelPath.h"
#include "velEffect/effects/FilmGrain.h"

#include <gtest/gtest.h>

namespace {

constexpr auto Render = &RenderOnPath<CFilmGrainEffect>;

TEST(FilmGrain, FourByOneFrameOfSeedZero)
{
    // Vector draws 41, 158, 212, 0 (offsets -9, +2, +12, +32); scalar 38, 7719, 21238, 2437
    // (offsets -6, -7, -22, +27).
    const unsigned char vectorColours[4] = {91, 102, 112, 132};
    const unsigned char scalarColours[4] = {94, 93, 78, 127};
    for (const KernelPathCase& path : KernelPaths()) {
        TestFrame src(4, 1), dst(4, 1);
        src.Fill(0xFF646464);
        std::vector<unsigned char> want;
        for (unsigned char v : path.vector ? vectorColours : scalarColours)
            want.insert(want.end(), {v, v, v, 255});
        EXPECT_EQ(Render(path, dst, src, 0), want) << path.Name();
    }
}

// Each channel clamps on its own; r is reduced mod 64 (65 acts as 1).
TEST(FilmGrain, KernelsClampEachChannel)
{
    const struct {
        unsigned char src[4];
        std::int32_t r;
        unsigned char want[4];
    } pixels[] = {
        {{250, 100, 0, 7}, 0, {255, 132, 32, 7}},         // +32
        {{10, 40, 255, 200}, 63, {0, 9, 224, 200}},       // -31
        {{128, 0, 255, 1}, 32, {128, 0, 255, 1}},         // 0
        {{224, 31, 0, 255}, 65, {255, 62, 31, 255}},      // +31
    };
    TestFrame src(4, 1, 4);
    std::int32_t values[4];
    std::vector<unsigned char> want;
    for (long x = 0; x < 4; ++x) {
        std::copy(pixels[x].src, pixels[x].src + 4, src.Pixel(x, 0));
        values[x] = pixels[x].r;
        want.insert(want.end(), pixels[x].want, pixels[x].want + 4);
    }
    TestFrame vector(4, 1, 4), scalar(4, 1, 4);
    GrainVector(vector.get(), src.get(), values, 3);
    GrainScalar(scalar.Pixel(0, 0), src.Pixel(0, 0), values, 4, 1, 20, 20, 64);
    EXPECT_EQ(vector.Pixels(), want);
    EXPECT_EQ(scalar.Pixels(), want);
    // The single-pixel helper serves widths below 4 on the vector path.
    TestFrame narrow(3, 1);
    GrainVector(narrow.get(), src.get(), values, 3);
    EXPECT_EQ(narrow.Pixels(), std::vector<unsigned char>(want.begin(), want.begin() + 12));
}

// The vector path's row tail reads from where the row's groups stopped without moving on, so
// a row's last W mod 4 pixels share offsets with the first pixels of the next row.
TEST(FilmGrain, VectorRowTailSharesValuesWithTheNextRow)
{
    for (const KernelPathCase& path : VectorPaths()) {
        SCOPED_TRACE(path.Name());
        TestFrame src(5, 4), dst(5, 4);
        src.Fill(0xFF808080);
        Render(path, dst, src, 77);
        for (long y = 0; y + 1 < 4; ++y)
            EXPECT_EQ(dst.Pixel(4, y)[0], dst.Pixel(0, y + 1)[0]) << "row " << y;

        TestFrame narrowSrc(3, 5), narrow(3, 5);
        narrowSrc.Fill(0xFF808080);
        Render(path, narrow, narrowSrc, 77);
        for (long y = 1; y < 5; ++y)
            EXPECT_TRUE(std::equal(narrow.Pixel(0, 0), narrow.Pixel(0, 0) + 12, narrow.Pixel(0, y)))
                << "row " << y;
    }
}

TEST(FilmGrain, BothPathsMatchTheModel)
{
    for (const KernelPathCase& path : KernelPaths()) {
        SCOPED_TRACE(path.Name());
        const bool vector = path.vector;
        model::ForEachFrameCase(
            {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 63}, {1, 2, 5}, {{0, 0}, {8, 0}, {0, 12}},
            {0u, 0xFFFFFFFFu, 12345u}, [&](const model::FrameCase& c) {
                TestFrame src(c.width, c.height, c.srcPad, c.fill);
                TestFrame dst(c.width, c.height, c.dstPad, c.fill + 1000);
                ASSERT_EQ(Render(path, dst, src, c.seed),
                          model::FilmGrain(src, c.width, c.height, c.seed, vector));
                ASSERT_TRUE(dst.PaddingIntact());
                ASSERT_TRUE(src.PaddingIntact());
            });
    }
}

}  // namespace
