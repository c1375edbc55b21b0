// Fuzz target: bytes to pixels as velfx reads an image, then every effect applied to it. The
// size limit is the one velfx applies, made small here so that one input stays cheap; it is
// checked from the header before any pixel memory is taken, as with the real limit.
#include "io/Failure.h"
#include "image/ImageFile.h"
#include "velEffect/Module.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Solarize.h"
#include "velEffect/effects/Splash.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr unsigned long long kFuzzMaxPixels = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (stream == nullptr)
        return 0;
    try {
        velfx::Frame frame = velfx::DecodeImage(stream, "fuzz", kFuzzMaxPixels);
        CSImage& source = frame.Image();
        if (static_cast<unsigned long long>(source.Width()) * source.Height() > kFuzzMaxPixels)
            std::abort();  // the limit let a frame through
        CSImage result(source.Width(), source.Height());
        CFilmGrainEffect grain;
        CSolarizeEffect solarize;
        CSplashEffect splash;
        for (CEffectBase* effect : {static_cast<CEffectBase*>(&grain),
                                    static_cast<CEffectBase*>(&solarize),
                                    static_cast<CEffectBase*>(&splash)})
            if (effect->OnRender(&result, &source, 7, 0, 0, 0) != 0)
                std::abort();
    } catch (const Failure&) {
        // A damaged or oversized image: refused with a message, which is the point.
    }
    std::fclose(stream);
    return 0;
}
