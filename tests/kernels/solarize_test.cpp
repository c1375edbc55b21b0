// Solarize's two kernels against each other and against the rule, over every tail length and
// padded pitches.
#include "Frames.h"
#include "KernelPath.h"
#include "velEffect/effects/Solarize.h"

#include <gtest/gtest.h>

namespace {

std::vector<unsigned char> Render(const KernelPathCase& path, TestFrame& dst, TestFrame& src)
{
    return RenderOnPath<CSolarizeEffect>(path, dst, src, 0);
}

TEST(Solarize, VectorAndScalarAgreeAndFollowTheRule)
{
    const long widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 63, 130};
    const long heights[] = {1, 2, 3, 4, 5, 11};
    // Unequal pads give source and destination different pitches, so a kernel that stepped both by
    // one pitch would be caught.
    const long pads[][2] = {{0, 0}, {4, 0}, {0, 12}, {3, 20}};
    std::uint32_t fill = 1;
    for (long w : widths)
        for (long h : heights)
            for (const auto& pad : pads) {
                ++fill;
                SCOPED_TRACE(testing::Message() << w << "x" << h << " dst pad " << pad[0]
                                                << " src pad " << pad[1] << " fill " << fill);
                TestFrame src(w, h, pad[1], fill);
                // Each destination starts with its own random bytes, so a pixel that one kernel
                // leaves unwritten shows as a difference, not as a match.
                TestFrame scalarDst(w, h, pad[0], fill + 2000);
                // `false` converts to the KernelPathCase of the scalar path, whose result is the
                // reference for each vector path.
                const std::vector<unsigned char> scalar = Render(false, scalarDst, src);
                ASSERT_TRUE(scalarDst.PaddingIntact());
                for (const KernelPathCase& path : VectorPaths()) {
                    TestFrame vectorDst(w, h, pad[0], fill + 1000);
                    ASSERT_EQ(Render(path, vectorDst, src), scalar) << path.Name();
                    ASSERT_TRUE(vectorDst.PaddingIntact()) << path.Name();
                }
                ASSERT_TRUE(src.PaddingIntact());

                const std::vector<unsigned char> in = src.Pixels();
                // Byte 3 of a pixel passes through, and colour bytes from 128 up are inverted: 200
                // gives 55, 128 gives 127, and 127 stays 127.
                for (std::size_t i = 0; i < in.size(); ++i) {
                    const unsigned char want =
                        i % 4 == 3 ? in[i] : in[i] >= 128 ? 255 - in[i] : in[i];
                    ASSERT_EQ(scalar[i], want) << "byte " << i;
                }
            }
}

TEST(Solarize, EveryByteValueOnBothPaths)
{
    // 64 pixels hold all 256 values in each byte position, so every value is seen as a
    // colour byte and as byte 3.
    TestFrame src(64, 4);
    // For a fixed x and byte, the four rows give 4x to 4x + 3 in some order, so the 64 columns
    // reach 0 to 255. Byte 3 at x 32 is 131 in row 0 and 128 in row 1.
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 64; ++x)
            for (int c = 0; c < 4; ++c)
                src.Pixel(x, y)[c] = static_cast<unsigned char>(4 * x + (c + y) % 4);
    for (const KernelPathCase& path : KernelPaths()) {
        TestFrame dst(64, 4);
        Render(path, dst, src);
        for (long y = 0; y < 4; ++y)
            for (long x = 0; x < 64; ++x)
                for (int c = 0; c < 4; ++c) {
                    const int v = src.Pixel(x, y)[c];
                    const int want = c == 3 ? v : v < 128 ? v : 255 - v;
                    ASSERT_EQ(dst.Pixel(x, y)[c], want) << path.Name()
                                                        << " value " << v << " byte " << c;
                }
    }
}

TEST(Solarize, IsIdempotentAndWorksInPlace)
{
    for (const KernelPathCase& path : KernelPaths()) {
        // An inverted byte lands in 0 to 127, below the threshold, so a second pass must change
        // nothing: 200 gives 55, and 55 stays.
        TestFrame src(13, 3, 4, 99), once(13, 3, 0), twice(13, 3, 8);
        const std::vector<unsigned char> first = Render(path, once, src);
        EXPECT_EQ(Render(path, twice, once), first);

        KernelPath scope(path);
        CSolarizeEffect effect;
        // Source and destination are the same frame here, so this overwrites `src` and has to come
        // after the render that reads it.
        effect.OnRender(src.get(), src.get(), 0, 0, 0, 0);
        EXPECT_EQ(src.Pixels(), first);
    }
}

}  // namespace
