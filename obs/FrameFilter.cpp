// One frame of an asynchronous source through an effect: four-byte formats directly, 8-bit
// YUV through a converter and back, every other format left alone.
#include "FrameFilter.h"

#include "loader/FrameSize.h"
#include "loader/LoadError.h"
#include "velEffect/EffectCatalogue.h"

#include <velEffect/Exports.h>
#include <velEffect/SImage.h>

#include <cstring>
#include <stdexcept>

namespace velObs {

namespace {

bool IsPixelFormat(video_format format)
{
    // Bytes 0 to 2 are the colours in every one of these, and the effects treat them alike.
    return format == VIDEO_FORMAT_BGRA || format == VIDEO_FORMAT_BGRX ||
           format == VIDEO_FORMAT_RGBA;
}

// Film Gain and Solarize compute each pixel from that pixel alone, so at full amount they
// render a frame onto itself. Splash reads pixels around the one it writes: rendered in place
// it would copy the frame into memory of its own at every frame, so it renders from the
// filter's copy, kept from frame to frame.
bool RendersInPlace(int effectIndex)
{
    return effectIndex == velCatalogue::kFilmGrain || effectIndex == velCatalogue::kSolarize;
}

}  // namespace

bool IsSupportedFormat(video_format format)
{
    return IsPixelFormat(format) || IsYuvFormat(format);
}

FrameFilter::FrameFilter(std::shared_ptr<const velLoader::EffectModule> module)
    : m_module(std::move(module)), m_effect(nullptr, {nullptr})
{
}

void FrameFilter::Prepare(int effectIndex)
{
    if (m_effect && m_effectIndex == effectIndex)
        return;
    m_effect.reset();
    m_effect = m_module->Create(effectIndex);
    m_effectIndex = effectIndex;
}

void FrameFilter::RenderPixels(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                               std::uint32_t pitch, int effectIndex, std::uint32_t seed, int weight)
{
    // At amount 0 the mix is the frame as it came, byte for byte: nothing to render.
    if (weight <= 0)
        return;
    Prepare(effectIndex);
    CSImage dst(pixels, long(width), long(height), long(pitch));
    if (RendersInPlace(effectIndex) && weight >= velBlend::kFullWeight) {
        if (m_effect->OnRender(&dst, &dst, seed, 0, 0, 0) != 0)
            throw std::runtime_error("the effect refused the frame");
        return;
    }
    const std::size_t row = std::size_t(4) * width;
    m_input.resize(row * height);
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(&m_input[y * row], pixels + std::size_t(y) * pitch, row);
    // Straight back into the frame: the effects write each row's pixels and nothing past
    // them, and what they leave alone (byte 3 on Splash's scalar path) is the source's.
    CSImage src(m_input.data(), long(width), long(height), long(row));
    if (m_effect->OnRender(&dst, &src, seed, 0, 0, 0) != 0)
        throw std::runtime_error("the effect refused the frame");
    velBlend::BlendWithSource(dst, src, weight);
}

FrameResult FrameFilter::Render(obs_source_frame& frame, int effectIndex, std::uint32_t seed,
                                int weight)
{
    if (!IsSupportedFormat(frame.format) || frame.width == 0 || frame.height == 0)
        return FrameResult::kUnsupported;
    if (!velLoader::FrameSizeProblem(frame.width, frame.height).empty())
        return FrameResult::kFailed;
    // At amount 0 the mix is the frame as it came: a YUV frame is not even converted.
    if (weight <= 0)
        return FrameResult::kRendered;
    try {
        if (IsPixelFormat(frame.format)) {
            RenderPixels(frame.data[0], frame.width, frame.height, frame.linesize[0], effectIndex,
                         seed, weight);
            return FrameResult::kRendered;
        }
        const std::size_t row = std::size_t(4) * frame.width;
        m_pixels.resize(row * frame.height);
        m_converter.ToPixels(frame, m_pixels.data(), row);
        RenderPixels(m_pixels.data(), frame.width, frame.height, std::uint32_t(row), effectIndex,
                     seed, weight);
        m_converter.FromPixels(m_pixels.data(), row, frame);
        return FrameResult::kRendered;
    } catch (const std::exception&) {
        // Out of memory, or a module that cannot make the effect: the frame is untouched, as
        // an effect makes its field before it writes a pixel and the converters write the
        // frame only after the render; only memory running out while the converted pixels go
        // back leaves a YUV frame part rendered.
        return FrameResult::kFailed;
    }
}

}  // namespace velObs
