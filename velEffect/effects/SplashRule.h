// Splash's per-pixel rule, and the source addressing every vector level shares.
// For the scalar kernel and every vector level's row tail. Internal linkage: each file that
// includes it keeps its own copy (see Kernels.h).
#pragma once

#include "velEffect/cpu/KernelTable.h"
#include "velEffect/effects/Kernels.h"
// For FillRandom4Avx2's declaration only.
#include "velEffect/random/Random.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

inline long ClampTo(long v, long last)
{
    return v < 0 ? 0 : v > last ? last : v;
}

// Formed in 64 bits, so a large padded frame cannot wrap the address.
inline const unsigned char* SourcePixel(const KernelFrame& frame, long sx, long sy)
{
    return frame.src + static_cast<std::int64_t>(sy) * frame.srcPitch +
           4 * static_cast<std::int64_t>(sx);
}

// The source of destination pixel (x, y) with column value rx and row value ry:
// (clamp(x + half - rx mod range, 0, W - 1), clamp(y + half - ry mod range, 0, H - 1)).
inline const unsigned char* SplashSource(const KernelFrame& frame, std::int32_t range, long x,
                                         long y, std::int32_t rx, std::int32_t ry)
{
    const std::int32_t half = range >> 1;
    return SourcePixel(frame, ClampTo(x + half - rx % range, frame.width - 1),
                       ClampTo(y + half - ry % range, frame.height - 1));
}

// The source row whose pixels a vector kernel asks for ahead of time while it renders row y. At
// strength level 0 rows y - 3 .. y + 4 are being read already; the hardware does not fetch ahead of
// the scattered first touches into row y + 5, so the kernels prefetch it one row before it comes
// into use (y + 5 to y + 12 measured alike). Clamped into the frame like every source.
constexpr long kPrefetchRows = 5;

inline const unsigned char* PrefetchRow(const KernelFrame& frame, long y)
{
    return SourcePixel(frame, 0, ClampTo(y + kPrefetchRows, frame.height - 1));
}

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The last W mod 4 pixels of row y (d is the row), for the fused kernels: they read values as
// one more group would, from k on; k stays with the groups, so these are the values the next
// row's first group starts with.
inline void SplashTail(unsigned char* d, long y, const KernelFrame& frame, std::int32_t range,
                       const std::int32_t* k)
{
    const long groupPixels = frame.width / 4 * 4;
    for (long i = 0; i < frame.width % 4; ++i)
        std::memcpy(d + 4 * (groupPixels + i),
                    SplashSource(frame, range, groupPixels + i, y, k[i], k[i + 1]), 4);
}

// A frame narrower than one group, for the fused kernels: the field filled whole, then every
// row's tail from values 0 .. 3.
inline void SplashNarrowFrame(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                              std::uint32_t seed, std::int32_t range)
{
    FillRandom4Avx2(values, count, seed);
    for (long y = 0; y < frame.height; ++y)
        SplashTail(DstRow(frame, y), y, frame, range, values);
}

}  // namespace
