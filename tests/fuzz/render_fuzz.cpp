// Fuzz target: the module's render for any geometry, seed and effect, on both kernel paths.
// Each frame is its own exact-size allocation, so AddressSanitizer sees any access past its
// ends; the bytes between a row's end and the next row are sentinels that must survive, and
// the source must come back unchanged.
#include "velEffect/Module.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Solarize.h"
#include "velEffect/effects/Splash.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr long kMaxSide = 300;
constexpr long kMaxPadding = 64;
constexpr unsigned char kSentinel = 0xA5;

// A frame whose pitch padding holds kSentinel.
struct Frame {
    Frame(long width, long height, long pitch)
        : bytes(static_cast<std::size_t>(pitch * height)), image(nullptr)
    {
        std::fill(bytes.begin(), bytes.end(), kSentinel);
        image.reset(new CSImage(bytes.empty() ? nullptr : bytes.data(), width, height, pitch));
    }
    bool PaddingIntact() const
    {
        const long used = 4 * image->Width();
        for (long y = 0; y < image->Height(); ++y)
            for (long x = used; x < image->Pitch(); ++x)
                if (bytes[static_cast<std::size_t>(y * image->Pitch() + x)] != kSentinel)
                    return false;
        return true;
    }
    std::vector<unsigned char> bytes;
    std::unique_ptr<CSImage> image;
};

std::unique_ptr<CEffectBase> MakeEffect(int index)
{
    switch (index) {
    case 0:
        return std::unique_ptr<CEffectBase>(new CFilmGrainEffect);
    case 1:
        return std::unique_ptr<CEffectBase>(new CSolarizeEffect);
    default:
        return std::unique_ptr<CEffectBase>(new CSplashEffect);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const long width = input.ConsumeIntegralInRange<long>(0, kMaxSide);
    const long height = input.ConsumeIntegralInRange<long>(0, kMaxSide);
    const long dstPitch = 4 * width + input.ConsumeIntegralInRange<long>(0, kMaxPadding);
    const long srcPitch = 4 * width + input.ConsumeIntegralInRange<long>(0, kMaxPadding);
    const int index = input.ConsumeIntegralInRange<int>(0, 2);
    const unsigned seed = input.ConsumeIntegral<unsigned>();

    Frame src(width, height, srcPitch);
    for (long y = 0; y < height; ++y) {
        const std::vector<unsigned char> row =
            input.ConsumeBytes<unsigned char>(static_cast<std::size_t>(4 * width));
        std::copy(row.begin(), row.end(), src.bytes.begin() + y * srcPitch);
    }
    const std::vector<unsigned char> original = src.bytes;

    std::vector<unsigned char> results[2];
    for (int vector = 0; vector < 2; ++vector) {
        g_useVector = vector;
        Frame dst(width, height, dstPitch);
        std::unique_ptr<CEffectBase> effect = MakeEffect(index);
        if (effect->OnRender(dst.image.get(), src.image.get(), seed, 0, 0, 0) != 0)
            std::abort();
        if (!dst.PaddingIntact() || src.bytes != original)
            std::abort();
        results[vector] = dst.bytes;
    }
    // Solarize has no randomness: both paths give the same bytes.
    if (index == 1 && results[0] != results[1])
        std::abort();
    return 0;
}
