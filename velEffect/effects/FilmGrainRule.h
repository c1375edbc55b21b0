// Film Gain's per-pixel rule, and the row walk of its four-pixel kernels.
// For the scalar kernel and every vector level's row tail. Internal linkage: each file that
// includes it keeps its own copy (see Kernels.h).
#pragma once

#include "velEffect/cpu/KernelTable.h"

#include <cstdint>

namespace {

inline unsigned char AddClamped(unsigned char v, std::int32_t offset)
{
    const std::int32_t sum = v + offset;
    return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

// Value r gives the offset half - (r mod range) to the three colour bytes; byte 3 is copied.
inline void FilmGrainPixel(unsigned char* dst, const unsigned char* src, std::int32_t r,
                           std::int32_t range)
{
    const std::int32_t offset = (range >> 1) - r % range;
    dst[0] = AddClamped(src[0], offset);
    dst[1] = AddClamped(src[1], offset);
    dst[2] = AddClamped(src[2], offset);
    dst[3] = src[3];
}

// The walk of the SSE2 and SSE4.1 kernels: group(d, s, k) writes four pixels from the four
// values at k, and the running index k moves on by four per group. A row's last W mod 4
// pixels read on from k without moving it, so the next row starts on the same values.
template <class Group>
void FilmGrainGroupRows(const KernelFrame& frame, const std::int32_t* values, std::int32_t range,
                        Group group)
{
    const long groups = frame.width / 4;
    const long tail = frame.width % 4;
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    const std::int32_t* k = values;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch) {
        unsigned char* d = dstRow;
        const unsigned char* s = srcRow;
        for (long g = 0; g < groups; ++g, d += 16, s += 16, k += 4)
            group(d, s, k);
        for (long i = 0; i < tail; ++i)
            FilmGrainPixel(d + 4 * i, s + 4 * i, k[i], range);
    }
}

}  // namespace
