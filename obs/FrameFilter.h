// The CPU half of the OBS filters: one frame of an asynchronous source rendered in place by an
// effect of the loaded module, in any of the pixel formats the filters take.
#pragma once

#include "YuvConvert.h"

#include "blend/Blend.h"
#include "loader/EffectModule.h"

#include <obs.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velObs {

enum class FrameResult {
    kRendered,
    kUnsupported,  // a pixel format the filters leave alone; the frame is as it came
    kFailed,       // the effect could not render (out of memory); the frame is as it came
};

// Whether frames of `format` are rendered on the CPU path.
bool IsSupportedFormat(video_format format);

class FrameFilter {
public:
    explicit FrameFilter(std::shared_ptr<const velLoader::EffectModule> module);

    // Renders `frame` in place with effect `effectIndex` and `seed`, the result mixed with the
    // frame by `weight` (velBlend's, 256 for the full effect). Only the pixels of each row are
    // written, never the padding up to its line size. A frame whose effect or seed differs
    // from the last one's is rendered with the new ones: nothing carries over.
    FrameResult Render(obs_source_frame& frame, int effectIndex, std::uint32_t seed,
                       int weight = velBlend::kFullWeight);

    // Renders `height` rows of four-byte pixels `pitch` bytes apart in place; throws when the
    // effect cannot be made or cannot render.
    void RenderPixels(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      std::uint32_t pitch, int effectIndex, std::uint32_t seed,
                      int weight = velBlend::kFullWeight);

private:
    void Prepare(int effectIndex);

    const std::shared_ptr<const velLoader::EffectModule> m_module;
    velLoader::EffectModule::Effect m_effect;
    int m_effectIndex = -1;
    // Splash reads pixels around the one it writes, and a blend needs the frame as it came,
    // so those render from a copy, kept here.
    std::vector<std::uint8_t> m_input;
    // A YUV frame as pixels, rendered in place.
    std::vector<std::uint8_t> m_pixels;
    YuvConverter m_converter;
};

}  // namespace velObs
