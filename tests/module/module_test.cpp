// The module as a host sees it: loaded at run time, reached through its exports and the
// effects' virtual interface only.
#include "Frames.h"
#include "LoadedModule.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Drives the catalogue exports and the Solarize effect through a freshly built fixture for each
// test. The catalogue tests compare count and texts with a fixed table and probe indexes outside
// it. The render tests create effect 1 through a handle, call OnRender on padded frames and check
// the return code, the pixels and the padding, so a refused or empty render is also shown to write
// nothing.
struct Texts {
    unsigned int index;
    const char16_t* name;
    const char16_t* description;
};

const Texts kCatalogue[] = {
    {0, u"Film Gain", u"Produce Film Grain in Movie"},
    {1, u"Solarize", u"Normalize the colors to 128"},
    {2, u"Splash", u"Splash the colors to 128"},
};

// The step through int32_t keeps the value negative where long has 64 bits: 0x80070057 becomes
// -2147024809. Cast straight to such a long it would be 2147942487, and no negative result could
// equal it.
constexpr long kInvalidArg = static_cast<long>(static_cast<std::int32_t>(0x80070057u));

class ModuleTest : public ::testing::Test {
protected:
    // Outlives every EffectHandle declared in a test body, because locals are destroyed before the
    // fixture's members.
    LoadedModule module;
};

TEST_F(ModuleTest, ReportsThreeEffectsWithTheirTexts)
{
    EXPECT_EQ(module.GetEffectCount(), 3);
    for (const Texts& row : kCatalogue) {
        std::u16string name, description;
        ASSERT_TRUE(module.Name(row.index, name)) << row.index;
        ASSERT_TRUE(module.Description(row.index, description)) << row.index;
        EXPECT_EQ(name, row.name) << row.index;
        EXPECT_EQ(description, row.description) << row.index;
    }
    // The count must not change while an effect is alive.
    EffectHandle effect(module, 1);
    EXPECT_EQ(module.GetEffectCount(), 3);
}

TEST_F(ModuleTest, TextsAreWellFormedStrings)
{
    BSTR name = nullptr;
    // Success is 1 here, unlike the 0 that OnCreate and OnRender return. The caller owns the
    // string and frees it.
    ASSERT_EQ(module.GetEffectName(2, &name), 1);
    EXPECT_EQ(SysStringLen(name), 6u);
    EXPECT_EQ(name[6], 0);
    SysFreeString(name);
}

TEST_F(ModuleTest, OutOfRangeIndexesLeaveTheOutputAlone)
{
    // 3 is the first index past the table. The cast -1 is UINT_MAX, which catches a bounds check
    // done on signed values.
    for (unsigned int index : {3u, 4u, 1000u, static_cast<unsigned int>(-1), UINT_MAX - 2})
        EXPECT_TRUE(module.TextsRefused(index)) << index;
}

TEST_F(ModuleTest, CreatesOnlyCatalogueIndexes)
{
    for (int index : {-1, 3, INT_MIN, INT_MAX})
        EXPECT_EQ(module.CreateEffect(index), nullptr) << index;
    // Nothing to assert: closing null passes by returning.
    module.CloseEffect(nullptr);

    for (int index = 0; index < 3; ++index) {
        EffectHandle effect(module, index);
        ASSERT_TRUE(effect) << index;
        EXPECT_EQ(effect->OnCreate(42), 0) << index;
        EXPECT_EQ(effect->OnDestroy(), 0) << index;
    }
}

TEST_F(ModuleTest, SolarizesThroughOnRender)
{
    EffectHandle solarize(module, 1);
    ASSERT_TRUE(solarize);
    // Colour values across the fold, and alpha values on both sides of it.
    const unsigned char input[5][4] = {
        {0, 127, 128, 255}, {200, 255, 0, 128}, {127, 128, 200, 0}, {1, 254, 129, 77}, {255, 0, 64, 200}};
    // Colour bytes above 127 become 255 - v, so 128 gives 127, 200 gives 55 and 255 gives 0, while
    // 127 and below stay. The fourth byte is copied even above the fold, as 200 in the last pixel
    // shows.
    const unsigned char expected[5][4] = {
        {0, 127, 127, 255}, {55, 0, 0, 128}, {127, 127, 55, 0}, {1, 1, 126, 77}, {0, 0, 64, 200}};

    // The paddings differ, so stepping both frames by one pitch would misplace the second row.
    TestFrame src(5, 2, 8), dst(5, 2, 4);
    for (long y = 0; y < 2; ++y)
        for (long x = 0; x < 5; ++x)
            std::copy(input[x], input[x] + 4, src.Pixel(x, y));

    EXPECT_EQ(solarize->OnRender(dst.get(), src.get(), 7, 1, 2, 3), 0);
    for (long y = 0; y < 2; ++y)
        for (long x = 0; x < 5; ++x)
            EXPECT_EQ(std::vector<unsigned char>(dst.Pixel(x, y), dst.Pixel(x, y) + 4),
                      std::vector<unsigned char>(expected[x], expected[x] + 4))
                << "pixel " << x << "," << y;
    EXPECT_TRUE(dst.PaddingIntact());
}

TEST_F(ModuleTest, RefusesFramesItCannotWalk)
{
    EffectHandle solarize(module, 1);
    ASSERT_TRUE(solarize);
    struct Case {
        const char* what;
        long dstWidth, dstHeight, srcWidth, srcHeight;
        bool nullDst, nullSrc;
    };
    const Case cases[] = {
        {"null destination", 4, 4, 4, 4, true, false},
        {"null source", 4, 4, 4, 4, false, true},
        {"both null", 4, 4, 4, 4, true, true},
        {"narrower source", 8, 4, 5, 4, false, false},
        {"wider source", 5, 4, 8, 4, false, false},
        {"shorter source", 4, 6, 4, 2, false, false},
        {"taller source", 4, 2, 4, 6, false, false},
    };
    for (const Case& c : cases) {
        // Both frames exist even in the null cases, so the destination can still be checked for
        // stray writes.
        TestFrame dst(c.dstWidth, c.dstHeight, 4, 3), src(c.srcWidth, c.srcHeight, 4, 4);
        const std::vector<unsigned char> before = dst.Pixels();
        const long result = solarize->OnRender(c.nullDst ? nullptr : dst.get(),
                                               c.nullSrc ? nullptr : src.get(), 0, 0, 0, 0);
        EXPECT_EQ(result, kInvalidArg) << c.what;
        EXPECT_LT(result, 0) << c.what;
        EXPECT_EQ(dst.Pixels(), before) << c.what;
        EXPECT_TRUE(dst.PaddingIntact()) << c.what;
    }
}

TEST_F(ModuleTest, EmptyFramesRenderNothing)
{
    EffectHandle solarize(module, 1);
    // Zero width or height is a success, not an invalid argument.
    for (auto [w, h] : {std::pair{0L, 0L}, {0L, 3L}, {3L, 0L}}) {
        TestFrame dst(w, h, 4), src(w, h, 4);
        EXPECT_EQ(solarize->OnRender(dst.get(), src.get(), 0, 0, 0, 0), 0);
        EXPECT_TRUE(dst.PaddingIntact());
    }
}

}  // namespace
