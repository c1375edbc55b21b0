// Solarize's per-pixel rule.
// For the scalar kernel and the row ends of the wide kernels. Internal linkage: each file that
// includes it keeps its own copy (see Kernels.h).
#pragma once

namespace {

// 255 - v is the complement of v, so a byte of 128 or more is flipped and others kept.
inline unsigned char SolarizeChannel(unsigned char v)
{
    return v < 128 ? v : static_cast<unsigned char>(255 - v);
}

inline void SolarizePixel(unsigned char* dst, const unsigned char* src)
{
    dst[0] = SolarizeChannel(src[0]);
    dst[1] = SolarizeChannel(src[1]);
    dst[2] = SolarizeChannel(src[2]);
    dst[3] = src[3];
}

}  // namespace
