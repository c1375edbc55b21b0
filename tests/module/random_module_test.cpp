// "Film Gain" and "Splash" as a host sees them: created and rendered through the loaded
// module on its default (vector) path, compared with the model byte for byte.
#include "EffectModel.h"
#include "Frames.h"
#include "LoadedModule.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>

namespace {

constexpr int kFilmGrain = 0;
constexpr int kSplash = 2;

class RandomModuleTest : public ::testing::Test {
protected:
    LoadedModule module;

    std::vector<unsigned char> Render(CSEffect* effect, TestFrame& dst, TestFrame& src,
                                      unsigned int seed)
    {
        EXPECT_EQ(effect->OnRender(dst.get(), src.get(), seed, 1, 2, 3), 0);
        return dst.Pixels();
    }
};

TEST_F(RandomModuleTest, FourByOneFramesOfSeedZero)
{
    EffectHandle grain(module, kFilmGrain), splash(module, kSplash);
    ASSERT_TRUE(grain);
    ASSERT_TRUE(splash);
    EXPECT_EQ(grain->OnCreate(0), 0);
    EXPECT_EQ(splash->OnDestroy(), 0);

    TestFrame src(4, 1), dst(4, 1);
    src.Fill(0xFF646464);  // colour bytes 100, byte 3 255
    EXPECT_EQ(Render(grain.get(), dst, src, 0),
              (std::vector<unsigned char>{91, 91, 91, 255, 102, 102, 102, 255, 112, 112, 112, 255,
                                          132, 132, 132, 255}));

    const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, c[4] = {9, 10, 11, 12},
                        d[4] = {13, 14, 15, 16};
    const unsigned char* pixels[4] = {a, b, c, d};
    for (long x = 0; x < 4; ++x)
        std::copy(pixels[x], pixels[x] + 4, src.Pixel(x, 0));
    EXPECT_EQ(Render(splash.get(), dst, src, 0),
              (std::vector<unsigned char>{13, 14, 15, 16, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15,
                                          16}));
}

// One object of each effect renders every size in turn, so the field is reused, replaced and
// refilled between frames as a host would drive it.
TEST_F(RandomModuleTest, MatchTheModelForEverySizeAndSeed)
{
    EffectHandle grain(module, kFilmGrain), splash(module, kSplash);
    model::ForEachFrameCase(
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 1366},
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
        {{0, 4}, {12, 16}}, {0u, 1u, 0x80000000u, 0xFFFFFFFFu}, [&](const model::FrameCase& c) {
            TestFrame src(c.width, c.height, c.srcPad, c.fill);
            TestFrame dst(c.width, c.height, c.dstPad, c.fill + 1000);
            ASSERT_EQ(Render(grain.get(), dst, src, c.seed),
                      model::FilmGrain(src, c.width, c.height, c.seed, true));
            ASSERT_TRUE(dst.PaddingIntact());
            const std::vector<unsigned char> before = dst.Pixels();
            ASSERT_EQ(Render(splash.get(), dst, src, c.seed),
                      model::Splash(src, before, c.width, c.height, c.seed, true));
            ASSERT_TRUE(dst.PaddingIntact());
            ASSERT_TRUE(src.PaddingIntact());
        });
}

TEST_F(RandomModuleTest, FramesFollowTheSeed)
{
    for (int index : {kFilmGrain, kSplash}) {
        SCOPED_TRACE(index);
        EffectHandle first(module, index), second(module, index);
        TestFrame src(16, 16, 0, 5), dst(16, 16);
        const std::vector<unsigned char> one = Render(first.get(), dst, src, 1);
        EXPECT_EQ(Render(first.get(), dst, src, 1), one);
        EXPECT_EQ(Render(second.get(), dst, src, 1), one);
        EXPECT_NE(Render(first.get(), dst, src, 2), one);
    }
}

// Frames whose field would not fit in 32 bits are refused with the exception a host already
// expects from a render. The frames claim their size over a tiny buffer: nothing may touch it.
TEST_F(RandomModuleTest, RefusesFramesTooLargeForTheField)
{
    const long hugeSizes[][2] = {
        {(1L << 29) - 7, 1},       // one pixel past the largest field
        {1L << 15, 1L << 15},      // 2^30 pixels
        {LONG_MAX / 4, 2},         // the product overflows a long
        {LONG_MAX / 4, LONG_MAX / 8},
    };
    for (int index : {kFilmGrain, kSplash}) {
        EffectHandle effect(module, index);
        TestFrame src(4, 4, 0, 9), dst(4, 4);
        const std::vector<unsigned char> expected = Render(effect.get(), dst, src, 3);
        for (const auto& size : hugeSizes) {
            SCOPED_TRACE(testing::Message() << index << ": " << size[0] << "x" << size[1]);
            std::vector<unsigned char> tiny(16, kSentinel);
            CSImage hugeDst(tiny.data(), size[0], size[1], 4 * size[0]);
            CSImage hugeSrc(tiny.data(), size[0], size[1], 4 * size[0]);
            EXPECT_THROW(effect->OnRender(&hugeDst, &hugeSrc, 3, 0, 0, 0), std::bad_alloc);
            EXPECT_EQ(tiny, std::vector<unsigned char>(16, kSentinel));
            TestFrame again(4, 4);
            EXPECT_EQ(Render(effect.get(), again, src, 3), expected);
        }
    }
}

}  // namespace
