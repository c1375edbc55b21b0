// Every vector level this processor has against the SSE2 kernels: the same frame bytes and
// the same whole field, on sizes where the wider kernels change course (odd group counts,
// row tails, padded and misaligned rows, a frame large enough for streaming stores).
#include "Frames.h"
#include "KernelPath.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Solarize.h"
#include "velEffect/effects/Splash.h"
#include "velEffect/random/RandomField.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Rendered {
    std::vector<unsigned char> pixels;
    std::vector<std::int32_t> field;
};

template <class Effect>
std::vector<std::int32_t> FieldOf(const Effect& effect)
{
    return std::vector<std::int32_t>(effect.Field().Values(),
                                     effect.Field().Values() + effect.Field().Count());
}

std::vector<std::int32_t> FieldOf(const CSolarizeEffect&) { return {}; }

// Renders seed 1 and then `seed` with one object, so the second render reuses the field.
template <class Effect>
Rendered Render(const KernelPathCase& path, TestFrame& src, long pad, std::uint32_t fill,
                unsigned int seed)
{
    KernelPath scope(path);
    TestFrame dst(src.get()->Width(), src.get()->Height(), pad, fill);
    Effect effect;
    effect.OnRender(dst.get(), src.get(), 1, 0, 0, 0);
    TestFrame again(src.get()->Width(), src.get()->Height(), pad, fill);
    effect.OnRender(again.get(), src.get(), seed, 0, 0, 0);
    EXPECT_TRUE(again.PaddingIntact()) << path.Name();
    return {again.Pixels(), FieldOf(effect)};
}

template <class Effect>
void ExpectEveryLevelAsSse2(const char* name)
{
    const std::vector<KernelPathCase> paths = VectorPaths();
    if (paths.size() == 1)
        GTEST_SKIP() << "this processor runs only the SSE2 kernels";
    const struct {
        long width, height, dstPad, srcPad;
    } sizes[] = {
        {1, 1, 0, 0},  {3, 7, 4, 0},    {4, 3, 0, 8},    {8, 2, 0, 0},      {9, 5, 12, 4},
        {12, 3, 4, 4}, {13, 4, 0, 0},   {31, 9, 20, 0},  {1366, 7, 0, 4},   {1923, 3, 8, 0},
        // Frames and field past the streaming thresholds, with rows that start unaligned.
        {2051, 3079, 4, 0},
    };
    std::uint32_t fill = 0;
    for (const auto& size : sizes) {
        const bool large = size.width * size.height > 1000000;
        for (std::uint32_t seed : {0u, 0x80000000u, 0xFFFFFFFFu}) {
            if (large && seed != 0)
                continue;
            ++fill;
            SCOPED_TRACE(testing::Message() << name << " " << size.width << "x" << size.height
                                            << " pads " << size.dstPad << "," << size.srcPad
                                            << " seed " << seed);
            TestFrame src(size.width, size.height, size.srcPad, fill);
            const Rendered sse2 = Render<Effect>(paths[0], src, size.dstPad, fill + 1000, seed);
            for (std::size_t i = 1; i < paths.size(); ++i) {
                const Rendered wide = Render<Effect>(paths[i], src, size.dstPad, fill + 1000, seed);
                ASSERT_TRUE(wide.pixels == sse2.pixels) << paths[i].Name() << ": frame differs";
                ASSERT_TRUE(wide.field == sse2.field) << paths[i].Name() << ": field differs";
            }
            ASSERT_TRUE(src.PaddingIntact());
        }
    }
}

TEST(VectorLevels, FilmGrainGivesTheSse2BytesAndField) { ExpectEveryLevelAsSse2<CFilmGrainEffect>("Film Gain"); }
TEST(VectorLevels, SolarizeGivesTheSse2Bytes) { ExpectEveryLevelAsSse2<CSolarizeEffect>("Solarize"); }
TEST(VectorLevels, SplashGivesTheSse2BytesAndField) { ExpectEveryLevelAsSse2<CSplashEffect>("Splash"); }

// A host may hand the same frame as source and destination. Splash then reads pixels that
// earlier groups of the same row have already written, so the order of the writes shows.
TEST(VectorLevels, InPlaceRendersGiveTheSse2Bytes)
{
    const std::vector<KernelPathCase> paths = VectorPaths();
    for (long w : {5L, 13L, 64L, 67L}) {
        std::vector<std::vector<unsigned char>> results[3];
        for (const KernelPathCase& path : paths) {
            KernelPath scope(path);
            TestFrame grain(w, 9, 4, 77), solarize(w, 9, 4, 77), splash(w, 9, 4, 77);
            CFilmGrainEffect().OnRender(grain.get(), grain.get(), 3, 0, 0, 0);
            CSolarizeEffect().OnRender(solarize.get(), solarize.get(), 3, 0, 0, 0);
            CSplashEffect().OnRender(splash.get(), splash.get(), 3, 0, 0, 0);
            results[0].push_back(grain.Pixels());
            results[1].push_back(solarize.Pixels());
            results[2].push_back(splash.Pixels());
        }
        for (std::size_t i = 1; i < paths.size(); ++i)
            for (int effect = 0; effect < 3; ++effect)
                EXPECT_TRUE(results[effect][i] == results[effect][0])
                    << "effect " << effect << " width " << w << " " << paths[i].Name();
    }
}

// Splash's wider kernels hold for range 8 alone, on frames whose source offsets fit 32 bits;
// the table sends any other frame to the SSE2 kernel, whatever the level.
TEST(VectorLevels, SplashFramesTheWideKernelsRefuseGoToSse2)
{
    const KernelSet& sse2 = VectorKernels(kVectorSse2);
    for (const KernelPathCase& path : VectorPaths()) {
        SCOPED_TRACE(path.Name());
        for (std::int32_t range : {16, 64}) {
            TestFrame src(13, 9, 4, 5), wide(13, 9, 8), reference(13, 9, 8);
            const std::int32_t count = RandomFieldCount(13, 9);
            std::vector<std::int32_t> field(static_cast<std::size_t>(count));
            const KernelFrame frame = KernelFrameOf(wide.get(), src.get());
            SplashEntry(path.Kernels(), frame, range)(frame, field.data(), count, 7, range);
            const KernelFrame sse2Frame = KernelFrameOf(reference.get(), src.get());
            sse2.splash(sse2Frame, field.data(), count, 7, range);
            EXPECT_EQ(wide.Pixels(), reference.Pixels()) << "range " << range;
        }
        // Only described, never rendered: rows 2^29 bytes apart.
        const KernelFrame apart{nullptr, nullptr, 4, 4, 16, long{1} << 29};
        EXPECT_EQ(SplashEntry(path.Kernels(), apart, 8), sse2.splash);
    }
}

// What the tests of each level rely on: the hook lowers the level and never raises it past
// what the processor has.
TEST(VectorLevels, TheHookOnlyLowersTheLevel)
{
    const VectorLevel supported = SupportedVectorLevel();
    for (int limit = 0; limit < kVectorLevelCount; ++limit) {
        KernelPath scope(KernelPathCase(true, limit));
        EXPECT_LE(ActiveVectorLevel(), supported);
        EXPECT_LE(ActiveVectorLevel(), limit);
    }
    const int top = VectorPaths().back().level;
    std::printf("vector levels here: up to %s\n", VectorLevelName(static_cast<VectorLevel>(top)));
}

// Under VEL_VECTOR_LEVEL the module runs that level, or the best below it the processor has.
TEST(VectorLevels, TheEnvironmentChoosesTheLevel)
{
    const char* named = std::getenv("VEL_VECTOR_LEVEL");
    if (named == nullptr)
        GTEST_SKIP() << "VEL_VECTOR_LEVEL is not set";
    int want = -1;
    for (int level = 0; level < kVectorLevelCount; ++level)
        if (std::string(named) == VectorLevelName(static_cast<VectorLevel>(level)))
            want = level;
    ASSERT_GE(want, 0) << named << " names no level";
    const int supported = SupportedVectorLevel();
    EXPECT_EQ(ActiveVectorLevel(), want < supported ? want : supported);
    if (want > supported)
        GTEST_SKIP() << named << " asked for, but this processor runs only up to "
                     << VectorLevelName(SupportedVectorLevel()) << ": the runs under "
                     << named << " test that level instead";
}

// The comparisons above take every level the processor has; this says whether AVX-512 was
// among them, and where it was not, why.
TEST(VectorLevels, TheAvx512RowIsComparedWhereTheProcessorHasIt)
{
    if (SupportedVectorLevel() < kVectorAvx512)
        GTEST_SKIP() << "this processor (or its OS) has no AVX-512 F, BW and VL: the avx512 "
                        "kernels are not tested here";
    if (std::getenv("VEL_VECTOR_LEVEL") == nullptr) {
        EXPECT_EQ(VectorPaths().back().level, kVectorAvx512);
    }
    EXPECT_STREQ(VectorLevelName(kVectorAvx512), "avx512");
}

}  // namespace
