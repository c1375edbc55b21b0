// The blend's per-byte rule, for the scalar kernel and the row ends of the vector ones.
// Internal linkage: each file that includes it keeps its own copy (see BlendKernels.h).
#pragma once

#include <cstddef>

namespace {

// The sum is at most 255 * 256 + 128, so it fits 16 bits, which the vector kernels rely on.
inline unsigned char BlendByte(unsigned char fx, unsigned char src, int weight)
{
    return static_cast<unsigned char>((fx * weight + src * (256 - weight) + 128) >> 8);
}

// Bytes [from, to) of one row, in place over the effect's result.
inline void BlendRowBytes(unsigned char* dst, const unsigned char* src, std::ptrdiff_t from,
                          std::ptrdiff_t to, int weight)
{
    for (std::ptrdiff_t i = from; i < to; ++i)
        dst[i] = BlendByte(dst[i], src[i], weight);
}

}  // namespace
