// The generators and the field's sizing, against fixed values and the plain model.
#include "EffectModel.h"
#include "KernelPath.h"
#include "velEffect/random/Random.h"
#include "velEffect/random/RandomField.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>

namespace {

using Values = std::vector<std::int32_t>;

TEST(Generators, FirstValuesOfFixedSeeds)
{
    CRandom scalar;
    scalar.SeedRandom(0);
    EXPECT_EQ((Values{scalar.NextRandom(), scalar.NextRandom(), scalar.NextRandom()}),
              (Values{38, 7719, 21238}));

    // `seeded` and `stepped` are the lane states before and after one step, and `first` is the
    // group that step returns. Each value comes from the upper half of its stepped state: lane 0
    // steps to 2745024, and 2745024 >> 16 is 41.
    struct Case {
        std::uint32_t seed;
        std::uint32_t seeded[4];
        Values first;
        std::uint32_t stepped[4];
    };
    // Lanes 0 and 2 start from seed + 1, lanes 1 and 3 from the seed itself. For 0xFFFFFFFF the
    // sum wraps to 0, so lane 0 gives 38, the scalar generator's first value for seed 0.
    const Case cases[] = {
        {0, {1, 0, 1, 0}, {41, 158, 212, 0}, {2745024, 10395331, 13951680, 1}},
        {0xFFFFFFFFu, {0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}, {38, 158, 209, 32766}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        CRandom4 four;
        four.SeedRandom4(c.seed);
        std::uint32_t lanes[4];
        four.Lanes(lanes);
        EXPECT_EQ(std::vector<std::uint32_t>(lanes, lanes + 4),
                  std::vector<std::uint32_t>(c.seeded, c.seeded + 4));
        Values out(4);
        four.NextRandom4(out.data());
        EXPECT_EQ(out, c.first);
        // The second case leaves `stepped` empty, which makes it four zeros and no expectation, so
        // the states after the step are compared for seed 0 alone.
        if (c.seed == 0) {
            four.Lanes(lanes);
            EXPECT_EQ(std::vector<std::uint32_t>(lanes, lanes + 4),
                      std::vector<std::uint32_t>(c.stepped, c.stepped + 4));
        }
    }
}

// Lane 0 runs the scalar recurrence from seed + 1; the fills (the four-lane one jumps ahead in
// independent chains) must give what stepping one value or one group at a time gives.
TEST(Generators, FillsMatchSteppingAndTheModel)
{
    for (std::uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        CRandom scalar;
        scalar.SeedRandom(seed + 1);
        CRandom4 four;
        four.SeedRandom4(seed);
        Values stepped;
        // 300 groups of four make 1200 values, as many as the largest count below, whose expected
        // values are cut from the start of `stepped`.
        for (int step = 0; step < 300; ++step) {
            std::int32_t out[4];
            four.NextRandom4(out);
            ASSERT_EQ(out[0], scalar.NextRandom()) << "step " << step;
            stepped.insert(stepped.end(), out, out + 4);
        }
        for (std::int32_t count : {0, 4, 8, 12, 16, 20, 28, 32, 48, 64, 1200}) {
            SCOPED_TRACE(count);
            Values vector(static_cast<std::size_t>(count) + 1, -1);
            FillRandom4(vector.data(), count, seed);
            EXPECT_EQ(vector.back(), -1);  // nothing written past the count
            vector.pop_back();
            EXPECT_EQ(vector, Values(stepped.begin(), stepped.begin() + count));
            EXPECT_EQ(vector, model::Field(count, seed, true));

            // The fill of every row of the kernel table this processor runs, from every start
            // a field of 4-byte values can have.
            for (const KernelPathCase& path : KernelPaths()) {
                for (std::size_t start = 0; start < 8; ++start) {
                    // Nine extra elements leave room for the largest start, 7, and for a -1 right
                    // behind the values, which no generated value can equal. With start 7 that
                    // guard is at index count + 7.
                    Values wide(static_cast<std::size_t>(count) + 9, -1);
                    path.Kernels().fill(wide.data() + start, count, seed);
                    ASSERT_EQ(Values(wide.begin() + static_cast<long>(start),
                                     wide.begin() + static_cast<long>(start) + count),
                              model::Field(count, seed, path.vector))
                        << path.Name() << " from " << start;
                    ASSERT_EQ(wide[start + static_cast<std::size_t>(count)], -1) << path.Name();
                    if (start > 0) {
                        ASSERT_EQ(wide[start - 1], -1) << path.Name();
                    }
                }
            }
        }
    }
}

TEST(RandomField, CountIsTwoPerPixelRoundedUpToSixteen)
{
    // Twice the pixels, rounded up: 3x3 needs 18 values and gets 32, 4x5 needs 40 and gets 48,
    // while 640x480 needs 614400, already a multiple of 16. An empty frame gets 0, not 16.
    const struct {
        long width, height;
        std::int32_t count;
    } cases[] = {
        {1, 1, 16},   {3, 3, 32},        {4, 4, 32},   {2, 8, 32},
        {4, 5, 48},   {640, 480, 614400}, {0, 0, 0},    {0, 7, 0},
        {7, 0, 0},    {(1L << 29) - 8, 1, (1 << 30) - 16},
        {1, (1L << 29) - 8, (1 << 30) - 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RandomFieldCount(c.width, c.height), c.count) << c.width << "x" << c.height;

    // One pixel over the limit needs 2^30 - 14 values, which would round up to 2^30. The LONG_MAX
    // sizes overflow a long when multiplied out: LONG_MAX squared wraps to 1, which would pass for
    // a single pixel.
    const long refused[][2] = {
        {(1L << 29) - 7, 1}, {1, (1L << 29) - 7}, {1L << 15, 1L << 15},
        {LONG_MAX, 2},       {LONG_MAX, LONG_MAX},
    };
    for (const auto& size : refused)
        EXPECT_THROW(RandomFieldCount(size[0], size[1]), std::bad_alloc)
            << size[0] << "x" << size[1];
}

TEST(RandomField, RefilledFromTheSeedOnEachPath)
{
    for (bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector" : "scalar");
        KernelPath path(vector);
        CRandomField field;
        EXPECT_EQ(field.Count(), 0);
        EXPECT_EQ(field.Values(), nullptr);
        CSImage frame(3, 3);
        // Going back to 0 after 9 shows that the values depend on the seed alone, not on what the
        // field held before.
        for (unsigned int seed : {0u, 9u, 0u}) {
            field.PrepareRandomField(&frame, seed);
            ASSERT_EQ(field.Count(), 32);
            EXPECT_EQ(Values(field.Values(), field.Values() + 32), model::Field(32, seed, vector));
        }
        EXPECT_EQ(field.Values()[0], vector ? 41 : 38);
    }
}

}  // namespace
