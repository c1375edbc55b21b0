// When and how the random effects allocate their field. This program replaces the global
// allocation operators, which the module's code linked into it uses, so that a test can count
// the allocations a render makes and make the next one fail.
#include "Frames.h"
#include "KernelPath.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Splash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Counted only while a test watches, so the test framework's own allocations stay out.
struct AllocationLog {
    bool watching = false;
    bool failNext = false;
    int count = 0;
    std::size_t lastSize = 0;
    int poison = -1;  // a byte to fill new blocks with, as reused heap memory holds old data
};
AllocationLog g_log;

void* Allocate(std::size_t size)
{
    if (g_log.watching) {
        ++g_log.count;
        g_log.lastSize = size;
        if (g_log.failNext) {
            g_log.failNext = false;
            throw std::bad_alloc();
        }
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        if (g_log.watching && g_log.poison >= 0)
            std::memset(p, g_log.poison, size);
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

enum class Next { kSucceeds, kFails };

template <class Effect>
class FieldAllocation : public ::testing::Test {
protected:
    Effect effect;
    int poison = -1;             // the byte new blocks start with while a render is watched
    int allocations = 0;         // made by the last render
    std::size_t lastSize = 0;    // bytes asked for by its last allocation

    // Renders a `width` x `height` frame, watching only the render itself.
    std::vector<unsigned char> Render(long width, long height, Next next = Next::kSucceeds)
    {
        TestFrame src(width, height, 0, 3), dst(width, height);
        Watched([&] { effect.OnRender(dst.get(), src.get(), 5, 0, 0, 0); }, next);
        return dst.Pixels();
    }

    // Renders a frame that claims `width` x `height` pixels over a buffer of 16 bytes, which
    // must stay untouched; the render is expected to throw std::bad_alloc.
    void RenderClaimed(long width, long height, Next next = Next::kSucceeds)
    {
        std::vector<unsigned char> tiny(16, kSentinel);
        CSImage claimed(tiny.data(), width, height, 4 * width);
        bool threw = false;
        Watched(
            [&] {
                try {
                    effect.OnRender(&claimed, &claimed, 5, 0, 0, 0);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            },
            next);
        EXPECT_TRUE(threw) << width << "x" << height;
        EXPECT_EQ(tiny, std::vector<unsigned char>(16, kSentinel));
    }

    template <class Fn>
    void Watched(Fn render, Next next)
    {
        struct Stop {
            FieldAllocation* test;
            ~Stop()
            {
                g_log.watching = false;
                test->allocations = g_log.count;
                test->lastSize = g_log.lastSize;
            }
        };
        g_log = {true, next == Next::kFails, 0, 0, poison};
        Stop stop{this};
        render();
    }
};

using RandomEffects = ::testing::Types<CFilmGrainEffect, CSplashEffect>;
TYPED_TEST_SUITE(FieldAllocation, RandomEffects);

TYPED_TEST(FieldAllocation, OnlyANewCountReplacesTheArray)
{
    for (bool vector : {true, false}) {
        KernelPath path(vector);
        this->Render(4, 4);
        const std::int32_t* first = this->effect.Field().Values();
        this->Render(4, 4);
        EXPECT_EQ(this->allocations, 0);
        this->Render(2, 8);  // 32 values as well
        EXPECT_EQ(this->allocations, 0);
        EXPECT_EQ(this->effect.Field().Values(), first);

        this->Render(4, 5);
        EXPECT_EQ(this->allocations, 1);
        EXPECT_EQ(this->lastSize, 48 * sizeof(std::int32_t));
        EXPECT_EQ(this->effect.Field().Count(), 48);
    }
}

TYPED_TEST(FieldAllocation, OutOfMemoryLeavesNoFieldAndTheNextRenderWorks)
{
    this->Render(4, 4);
    EXPECT_THROW(this->Render(4, 5, Next::kFails), std::bad_alloc);
    EXPECT_EQ(this->effect.Field().Values(), nullptr);

    TypeParam fresh;
    TestFrame src(4, 5, 0, 3), expected(4, 5);
    fresh.OnRender(expected.get(), src.get(), 5, 0, 0, 0);
    EXPECT_EQ(this->Render(4, 5), expected.Pixels());
    EXPECT_EQ(this->allocations, 1);
}

// The largest frame the field serves asks for 4 * (2^30 - 16) bytes; one pixel more is
// refused before anything is allocated, and the old field stays in use.
TYPED_TEST(FieldAllocation, SizeLimitIsCheckedBeforeTheField)
{
    const std::vector<unsigned char> expected = this->Render(4, 4);
    const std::int32_t* field = this->effect.Field().Values();

    this->RenderClaimed((1L << 29) - 7, 1);
    EXPECT_EQ(this->allocations, 0);
    EXPECT_EQ(this->effect.Field().Values(), field);
    EXPECT_EQ(this->effect.Field().Count(), 32);
    EXPECT_EQ(this->Render(4, 4), expected);
    EXPECT_EQ(this->allocations, 0);

    this->RenderClaimed((1L << 29) - 8, 1, Next::kFails);
    if constexpr (sizeof(std::size_t) > 4)
        EXPECT_EQ(this->lastSize, 4 * ((std::size_t{1} << 30) - 16));
    else  // a 32-bit target cannot address that much: the array new refuses it unasked
        EXPECT_EQ(this->allocations, 0);
    EXPECT_EQ(this->Render(4, 4), expected);
}

// The field is not cleared before it is filled, so every kernel path must write all of its
// values, the rounding to 16 included. Fresh pages are zero, which is a valid value: only a
// block that starts with bytes no value can have (0xFF.. is negative, 0x7F.. above 32767)
// shows a value the fill missed.
TYPED_TEST(FieldAllocation, TheFillWritesEveryValueOfAFieldThatStartsWithOldBytes)
{
    const struct { long width, height; } sizes[] = {{1, 1}, {3, 3}, {5, 3}, {17, 1}, {13, 7}, {64, 9}, {101, 33}};
    for (const KernelPathCase& path : KernelPaths()) {
        KernelPath scope(path);
        for (const auto& size : sizes) {
            std::vector<std::vector<std::int32_t>> fields;
            for (int poison : {0xFF, 0x7F}) {
                TypeParam effect;
                TestFrame src(size.width, size.height, 0, 3), dst(size.width, size.height);
                this->poison = poison;
                this->Watched([&] { effect.OnRender(dst.get(), src.get(), 5, 0, 0, 0); },
                              Next::kSucceeds);
                const std::int32_t* values = effect.Field().Values();
                fields.emplace_back(values, values + effect.Field().Count());
            }
            this->poison = -1;
            const std::string where = path.Name() + " " + std::to_string(size.width) + "x" +
                                      std::to_string(size.height);
            ASSERT_EQ(fields[0].size(), static_cast<std::size_t>(RandomFieldCount(size.width, size.height)));
            for (std::size_t i = 0; i < fields[0].size(); ++i) {
                ASSERT_TRUE(fields[0][i] >= 0 && fields[0][i] <= 32767) << where << " value " << i;
                ASSERT_TRUE(fields[1][i] >= 0 && fields[1][i] <= 32767) << where << " value " << i;
            }
            EXPECT_EQ(fields[0], fields[1]) << where;
        }
    }
}

}  // namespace
