// The four source pixels of a Splash group, for the kernels from SSE4.1 up.
// Its inserts need SSE4.1. Internal linkage: each file that includes it keeps its own copy
// (see Kernels.h).
#pragma once

#include "velEffect/effects/SplashRule.h"

#include <smmintrin.h>

namespace {

// The pixels at srcRow + offsets, read one by one: on the processors we measured a gather
// instruction is slower than four loads.
inline __m128i Gather4(const unsigned char* srcRow, __m128i offsets)
{
    __m128i pixels =
        _mm_cvtsi32_si128(static_cast<int>(Load32(srcRow + _mm_cvtsi128_si32(offsets))));
    pixels = _mm_insert_epi32(pixels,
                              static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 1))), 1);
    pixels = _mm_insert_epi32(pixels,
                              static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 2))), 2);
    return _mm_insert_epi32(pixels,
                            static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 3))), 3);
}

}  // namespace
