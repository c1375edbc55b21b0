// The amount's blend: the rule worked out by hand on every kernel row, the vector kernels
// against the scalar definition on random frames, and the weight an amount gives.
#include "Frames.h"
#include "blend/Blend.h"
#include "blend/BlendKernels.h"
#include "velEffect/cpu/VectorLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using velBlend::BlendKernelAt;

// The rows of the blend table this processor runs: the scalar one and each level it has.
int RowsHere() { return 2 + SupportedVectorLevel(); }

KernelFrame RowsOf(TestFrame& fx, TestFrame& src)
{
    CSImage& d = *fx.get();
    CSImage& s = *src.get();
    return KernelFrame{d.GetBits(), s.GetBits(), d.Width(), d.Height(), d.Pitch(), s.Pitch()};
}

TEST(Blend, AmountsGiveTheRoundedWeight)
{
    const struct {
        double amount;
        int weight;
    } cases[] = {
        {0.0, 0},          {1.0 / 256, 1},   {0.5, 128},     {1.0, 256},
        {0.3, 77},         {0.5 / 256, 1},   {0.49 / 256, 0}, {255.5 / 256, 256},
        {-0.25, 0},        {1.5, 256},       {std::numeric_limits<double>::quiet_NaN(), 256},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(velBlend::BlendWeight(c.amount), c.weight) << "amount " << c.amount;
}

// out = (fx * w + src * (256 - w) + 128) >> 8, each worked out by hand.
TEST(Blend, HandWorkedCasesOnEveryKernel)
{
    const struct {
        int weight;
        unsigned char fx, src, out;
    } cases[] = {
        // Amount 0: the source.
        {0, 255, 0, 0}, {0, 0, 255, 255}, {0, 128, 127, 127}, {0, 127, 128, 128},
        // Amount 1/256: 255 * src plus fx, so fx 128 tips 0 to 1 and 127 does not.
        {1, 255, 0, 1}, {1, 128, 0, 1}, {1, 127, 0, 0}, {1, 0, 255, 254}, {1, 255, 255, 255},
        {1, 0, 128, 128}, {1, 0, 127, 127}, {1, 128, 127, 127}, {1, 127, 128, 128},
        // Amount 0.5: (fx + src + 1) / 2, halves rounded up.
        {128, 255, 0, 128}, {128, 0, 255, 128}, {128, 127, 128, 128}, {128, 128, 127, 128},
        {128, 0, 127, 64}, {128, 0, 128, 64}, {128, 255, 128, 192}, {128, 255, 127, 191},
        {128, 127, 127, 127}, {128, 255, 255, 255},
        // Amount 1: the effect's bytes.
        {256, 255, 0, 255}, {256, 0, 255, 0}, {256, 128, 127, 128}, {256, 127, 128, 127},
    };
    // 37 pixels: a row end after the vector steps of every width; padded, unequal pitches.
    constexpr long kWidth = 37, kHeight = 3;
    for (int row = 0; row < RowsHere(); ++row) {
        for (const auto& c : cases) {
            TestFrame fx(kWidth, kHeight, 8);
            TestFrame src(kWidth, kHeight, 4);
            fx.Fill(0x01010101u * c.fx);
            src.Fill(0x01010101u * c.src);
            BlendKernelAt(row).blend(RowsOf(fx, src), c.weight);
            const std::vector<unsigned char> want(4 * kWidth * kHeight, c.out);
            EXPECT_EQ(fx.Pixels(), want) << BlendKernelAt(row).name << ": weight " << c.weight
                                         << ", fx " << int{c.fx} << ", src " << int{c.src};
            EXPECT_TRUE(fx.PaddingIntact()) << BlendKernelAt(row).name;
        }
    }
}

// Random frames catch what uniform ones cannot: lanes or pixels put back out of order.
TEST(Blend, EveryLevelGivesTheScalarBytes)
{
    if (RowsHere() < 2)
        GTEST_SKIP() << "no vector row";
    const struct {
        long width, height, fxPad, srcPad;
    } sizes[] = {{1, 1, 0, 0},  {3, 2, 4, 0},  {4, 3, 0, 8},   {7, 2, 12, 4},
                 {8, 2, 0, 0},  {9, 3, 4, 4},  {15, 2, 0, 12}, {16, 1, 0, 0},
                 {33, 4, 20, 8}, {1366, 3, 8, 0}};
    for (const auto& size : sizes) {
        for (int weight = 0; weight <= velBlend::kFullWeight; ++weight) {
            const std::uint32_t fillSeed = static_cast<std::uint32_t>(weight * 131 + size.width);
            TestFrame want(size.width, size.height, size.fxPad, fillSeed);
            TestFrame src(size.width, size.height, size.srcPad, fillSeed + 7);
            velBlend::BlendScalar(RowsOf(want, src), weight);
            for (int row = 1; row < RowsHere(); ++row) {
                TestFrame got(size.width, size.height, size.fxPad, fillSeed);
                BlendKernelAt(row).blend(RowsOf(got, src), weight);
                ASSERT_EQ(got.Pixels(), want.Pixels())
                    << BlendKernelAt(row).name << ": " << size.width << "x" << size.height
                    << ", weight " << weight << ", fill seed " << fillSeed;
                ASSERT_TRUE(got.PaddingIntact()) << BlendKernelAt(row).name;
            }
        }
    }
}

// Amount 1 is the module's render as it was; under every forced level the hosts' entry gives
// the rule's bytes.
TEST(Blend, TheHostsEntryKeepsFullAmountAndBlendsTheRest)
{
    TestFrame result(21, 2, 4, 3);
    TestFrame source(21, 2, 0, 4);
    const std::vector<unsigned char> rendered = result.Pixels();
    velBlend::BlendWithSource(*result.get(), *source.get(), velBlend::kFullWeight);
    EXPECT_EQ(result.Pixels(), rendered);

    TestFrame want(21, 2, 4, 3);
    velBlend::BlendScalar(RowsOf(want, source), 77);
    velBlend::BlendWithSource(*result.get(), *source.get(), 77);
    EXPECT_EQ(result.Pixels(), want.Pixels()) << VectorLevelName(ActiveVectorLevel());
    EXPECT_TRUE(result.PaddingIntact());
}

}  // namespace
