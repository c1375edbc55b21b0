// A render that runs out of memory inside a frei0r filter: the bad_alloc stays in the filter,
// the frame passes unchanged and stderr says so once. This program's operator new[] serves the
// module it loads too, so the random field's allocation can be made to fail.
#include "Frei0rPlugin.h"
#include "LoadedModule.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {
// Array allocations of at least this many bytes fail; 0 lets all through.
std::size_t g_failFrom = 0;
}

// The scalar forms are replaced as well, so that every delete matches its new.
__attribute__((visibility("default"))) void* operator new[](std::size_t size)
{
    if (g_failFrom != 0 && size >= g_failFrom)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((visibility("default"))) void* operator new(std::size_t size)
{
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
__attribute__((visibility("default"))) void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Frei0rAllocationFailure, TheFramePassesUnchangedAndStderrSaysSoOnce)
{
    constexpr long kWidth = 64, kHeight = 64;
    // The random field: two 4-byte values per pixel.
    constexpr std::size_t kFieldBytes = 2 * 4 * kWidth * kHeight;
    const Bytes frame = testfiles::AsBytes(testfiles::RandomBytes(4 * kWidth * kHeight, 3));

    LoadedModule module;
    for (const auto& filter : {std::make_pair("vel-film-gain", 0), std::make_pair("vel-splash", 2)}) {
        SCOPED_TRACE(filter.first);
        Bytes expected(frame.size()), source = frame;
        {
            EffectHandle effect(module, filter.second);
            CSImage src(source.data(), kWidth, kHeight, 4 * kWidth);
            CSImage dst(expected.data(), kWidth, kHeight, 4 * kWidth);
            ASSERT_EQ(effect->OnRender(&dst, &src, 0, 0, 0, 0), 0);
        }

        Frei0rPlugin plugin(std::string(VEL_FREI0R_DIR) + "/" + filter.first + ".so");
        plugin.init();
        f0r_instance_t instance = plugin.construct(kWidth, kHeight);
        ASSERT_NE(instance, nullptr);
        auto update = [&](Bytes& output, const Bytes& input) {
            plugin.update(instance, 0.0, reinterpret_cast<const std::uint32_t*>(input.data()),
                          reinterpret_cast<std::uint32_t*>(output.data()));
        };

        StderrCapture capture;
        g_failFrom = kFieldBytes;
        Bytes output(frame.size(), 0x77);
        update(output, frame);
        const bool firstUnchanged = output == frame;
        Bytes inPlace = frame;
        update(inPlace, inPlace);
        const bool inPlaceUnchanged = inPlace == frame;
        g_failFrom = 0;
        const std::string err = capture.Stop();

        EXPECT_TRUE(firstUnchanged);
        EXPECT_TRUE(inPlaceUnchanged);
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line for two failed frames: " << err;
        EXPECT_NE(err.find("out of memory"), std::string::npos) << err;
        EXPECT_EQ(err.rfind(std::string(filter.first) + ": ", 0), 0u) << err;

        // Memory back, the same instance renders again.
        update(output, frame);
        EXPECT_TRUE(output == expected);
        plugin.destruct(instance);
        plugin.deinit();
    }
}

}  // namespace
