// Film Gain for SSE4.1.
// The offset is added with a byte shuffle and saturating byte adds. Compiled with SSE4.1
// enabled and called only once cpuid has said it is there.
#include "velEffect/effects/FilmGrainRule.h"
#include "velEffect/effects/Kernels.h"

#include <smmintrin.h>

void FilmGrainSse41(const KernelFrame& frame, const std::int32_t* values, std::int32_t range)
{
    // A colour byte with its top bit flipped is c - 128 as a signed byte; a signed saturating
    // add of the offset and the flip back give clamp(c + offset, 0, 255). Byte 3 gets 0.
    const __m128i lowBits = _mm_set1_epi32(range - 1);
    const __m128i halves = _mm_set1_epi32(range >> 1);
    const __m128i flip = _mm_set1_epi8(-128);
    const __m128i spread =
        _mm_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128);
    FilmGrainGroupRows(
        frame, values, range, [&](unsigned char* d, const unsigned char* s, const std::int32_t* k) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
            const __m128i offsets =
                _mm_shuffle_epi8(_mm_sub_epi32(halves, _mm_and_si128(r, lowBits)), spread);
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                             _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(p, flip), offsets), flip));
        });
}
