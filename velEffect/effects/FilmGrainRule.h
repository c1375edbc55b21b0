// Film Gain's rule for one pixel, for the scalar kernel and every level's row tail.
// Internal linkage: each file that includes it keeps its own copy (see Kernels.h).
#pragma once

#include <cstdint>

namespace {

inline unsigned char AddClamped(unsigned char v, std::int32_t offset)
{
    const std::int32_t sum = v + offset;
    return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

// Value r gives the offset half - (r mod range) to the three colour bytes; byte 3 is copied.
inline void GrainPixel(unsigned char* dst, const unsigned char* src, std::int32_t r,
                       std::int32_t range)
{
    const std::int32_t offset = (range >> 1) - r % range;
    dst[0] = AddClamped(src[0], offset);
    dst[1] = AddClamped(src[1], offset);
    dst[2] = AddClamped(src[2], offset);
    dst[3] = src[3];
}

}  // namespace
