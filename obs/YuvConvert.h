// 8-bit YUV frames of asynchronous sources to four-byte pixels and back, with the colour
// matrix and range each frame carries, on several threads.
#pragma once

#include <obs.h>

#include <cstddef>
#include <cstdint>

namespace velObs {

// Whether frames of `format` have a converter.
bool IsYuvFormat(video_format format);

// Fixed-point coefficients with 13 fraction bits, from a frame's matrix and range: the
// factors fit 16 bits, so that the products are SSE2's 16-bit multiplies.
struct YuvCoefficients {
    std::int16_t toRgb[3][3];  // R, G, B from Y, U, V, on 8-bit values
    std::int32_t toRgbOffset[3];
    std::int16_t fromRgb[3][3];  // Y, U, V from R, G, B, on 8-bit values
    std::int32_t fromRgbOffset[3];
    std::int32_t low[3];  // the range Y, U and V are clamped to before the matrix
    std::int32_t high[3];
};

class YuvConverter {
public:
    // Pixels are written as R, G, B, 255: the effects treat bytes 0 to 2 alike, so the order
    // only has to be the same both ways.
    void ToPixels(const obs_source_frame& frame, std::uint8_t* pixels, std::size_t pitch);
    // Chroma shared by several pixels takes their mean.
    void FromPixels(const std::uint8_t* pixels, std::size_t pitch, obs_source_frame& frame);

private:
    // The coefficients for the frame's matrix and range, made again only when those change.
    const YuvCoefficients& Coefficients(const obs_source_frame& frame);

    YuvCoefficients m_coefficients{};
    float m_key[16 + 6] = {};  // the matrix and range the coefficients were made from
    bool m_valid = false;
};

}  // namespace velObs
