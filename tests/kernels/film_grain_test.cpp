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

// Each channel clamps on its own. Every row of the kernel table this processor runs takes each
// case where its field gives the wanted r mod 64: a group pixel, row tails (which read the
// next row's values on the vector path) and a frame narrower than a group. The field's values
// run up to 32767, so the reduction mod 64 is always at work.
TEST(FilmGrain, KernelsClampEachChannel)
{
    const struct {
        unsigned char src[4];
        std::int32_t residue;
        unsigned char want[4];
    } cases[] = {
        {{250, 100, 0, 7}, 0, {255, 132, 32, 7}},         // +32
        {{10, 40, 255, 200}, 63, {0, 9, 224, 200}},       // -31
        {{128, 0, 255, 1}, 32, {128, 0, 255, 1}},         // 0
        {{224, 31, 0, 255}, 1, {255, 62, 31, 255}},       // +31
    };
    const struct {
        long width, height, x, y;
    } places[] = {{5, 2, 1, 1}, {5, 2, 4, 0}, {5, 2, 4, 1}, {3, 2, 2, 1}, {9, 3, 7, 2}};
    for (const KernelPathCase& path : KernelPaths())
        for (const auto& at : places)
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << path.Name() << " " << at.width << "x"
                                                << at.height << " pixel " << at.x << "," << at.y
                                                << " r mod 64 = " << c.residue);
                const std::int32_t count = model::FieldCount(at.width, at.height);
                const auto index = static_cast<std::size_t>(
                    model::GrainIndex(at.width, at.x, at.y, path.vector));
                const std::uint32_t seed = model::SeedWhere(
                    count, path.vector, [&](const std::vector<std::int32_t>& field) {
                        return field[index] % 64 == c.residue;
                    });
                TestFrame src(at.width, at.height, 4, seed), dst(at.width, at.height, 8);
                std::copy(c.src, c.src + 4, src.Pixel(at.x, at.y));
                std::vector<std::int32_t> field(static_cast<std::size_t>(count), -1);
                path.Kernels().filmGrain(KernelFrameOf(dst.get(), src.get()), field.data(), count,
                                         seed, 64);
                EXPECT_TRUE(std::equal(c.want, c.want + 4, dst.Pixel(at.x, at.y)));
                EXPECT_EQ(field, model::Field(count, seed, path.vector));
                EXPECT_TRUE(dst.PaddingIntact());
            }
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
