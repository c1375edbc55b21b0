// The C functions the JavaScript API (veleffect.js) calls: the module's five exports, its
// vector levels and the amount's blend, as one more host of the module. Pixels stay in the
// caller's buffers in wasm memory; texts go out as the module's own BSTRs, which JavaScript
// decodes and frees.
#include "blend/Amount.h"
#include "blend/Blend.h"
#include "velEffect/cpu/KernelTable.h"

#include <velEffect/Exports.h>

#include <emscripten/emscripten.h>

#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Results of velweb_render, mirrored in veleffect.js.
constexpr int kRendered = 0;
constexpr int kOutOfMemory = 1;
constexpr int kRefused = 2;

struct Closer {
    void operator()(CSEffect* effect) const { CloseEffect(effect); }
};

// Frames up to a 4K one keep their effect's object, and with it its random field (8 bytes a
// pixel, 66 MB for 4K), for the next call; a larger frame's is closed after its render, so
// that one large picture does not hold wasm memory the next frame may need.
constexpr long long kKeptFramePixels = 3840LL * 2160;

// One object per effect, made at its first render: a random effect reuses its field while the
// frame size stays. JavaScript calls in from one thread only.
std::unique_ptr<CSEffect, Closer>& Effect(int index)
{
    static std::vector<std::unique_ptr<CSEffect, Closer>> effects(GetEffectCount());
    return effects.at(index);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int velweb_effect_count()
{
    return GetEffectCount();
}

// The effect's name (which 0) or description (which 1) as a BSTR the caller frees with
// velweb_free_text; null when the module has none.
EMSCRIPTEN_KEEPALIVE BSTR velweb_effect_text(int index, int which)
{
    BSTR text = nullptr;
    const int ok = which == 0 ? GetEffectName(static_cast<unsigned int>(index), &text)
                              : GetEffectDescription(static_cast<unsigned int>(index), &text);
    return ok ? text : nullptr;
}

EMSCRIPTEN_KEEPALIVE unsigned int velweb_text_length(BSTR text)
{
    return SysStringLen(text);
}

EMSCRIPTEN_KEEPALIVE void velweb_free_text(BSTR text)
{
    SysFreeString(text);
}

// Vector levels 0 .. count - 1 run here: every vector level this build has. (The
// scalar kernels, which g_useVector = 0 selects, render other bytes than velfx and are no
// choice of the API.)
EMSCRIPTEN_KEEPALIVE int velweb_level_count()
{
    return 1 + SupportedVectorLevel();
}

EMSCRIPTEN_KEEPALIVE const char* velweb_level_name(int vectorLevel)
{
    return VectorLevelName(static_cast<VectorLevel>(vectorLevel));
}

// What velfx --amount takes (blend/Amount.h): the rule its refusals state, and the blend's
// weight of an amount as a number or as `length` bytes of text; -1 for what is none.
EMSCRIPTEN_KEEPALIVE const char* velweb_amount_rule()
{
    return velBlend::kAmountRule;
}

EMSCRIPTEN_KEEPALIVE int velweb_amount_weight(double amount)
{
    return velBlend::AmountWeight(amount).value_or(-1);
}

EMSCRIPTEN_KEEPALIVE int velweb_amount_text_weight(const char* text, int length)
{
    return velBlend::AmountTextWeight(std::string(text, static_cast<std::size_t>(length)))
        .value_or(-1);
}

EMSCRIPTEN_KEEPALIVE double velweb_max_frame_pixels()
{
    return static_cast<double>(velEffect::kMaxFramePixels);
}

// Renders `src` into `dst` (both width x height pixels, rows 4 * width bytes apart) with the
// effect `index` at vector level `vectorLevel`, then mixes the result with `src` by the blend's
// `weight` (256: the effect alone). The caller has checked the index, the vector level, the
// weight and the size.
EMSCRIPTEN_KEEPALIVE int velweb_render(int index, unsigned char* dst, unsigned char* src,
                                       long width, long height, unsigned int seed, int vectorLevel,
                                       int weight)
{
    g_vectorLevelLimit = vectorLevel;
    try {
        std::unique_ptr<CSEffect, Closer>& effect = Effect(index);
        if (!effect)
            effect.reset(CreateEffect(index));
        if (!effect)
            return kRefused;
        CSImage dstImage(dst, width, height, 4 * width);
        CSImage srcImage(src, width, height, 4 * width);
        const long result = effect->OnRender(&dstImage, &srcImage, seed, 0, 0, 0);
        if (static_cast<long long>(width) * height > kKeptFramePixels)
            effect.reset();
        if (result != 0)
            return kRefused;
        velBlend::BlendWithSource(dstImage, srcImage, weight);
        return kRendered;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // extern "C"
