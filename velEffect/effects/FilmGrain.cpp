// "Film Gain": the effect, its scalar kernel and its SSE2 kernel.
// FilmGrainSse41.cpp and FilmGrainAvx2.cpp hold the wider ones. Per pixel with random value r,
// offset = half - (r mod range); each colour byte becomes clamp(byte + offset, 0, 255) and
// byte 3 is copied.
// The vector kernels read at most 4 * (W / 4) * H + W mod 4 values of the field.
#include "velEffect/effects/FilmGrain.h"

#include "velEffect/cpu/KernelTable.h"
#include "velEffect/effects/FilmGrainRule.h"
#include "velEffect/effects/Kernels.h"

#include <cstddef>
#include <emmintrin.h>

namespace {

// The four lanes' offsets widened to 16-bit words, one per channel, 0 for byte 3; lanes 0
// and 1 in `low`, lanes 2 and 3 in `high`. The pixels widened the same way take them with
// a plain add, and the saturating pack back to bytes is the clamp.
inline __m128i FilmGrain4(__m128i pixels, __m128i offsets)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i colourWords = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i words = _mm_packs_epi32(offsets, offsets);  // o0 o1 o2 o3 o0 o1 o2 o3
    const __m128i pairs = _mm_unpacklo_epi16(words, words);   // o0 o0 o1 o1 o2 o2 o3 o3
    const __m128i low = _mm_and_si128(_mm_unpacklo_epi32(pairs, pairs), colourWords);
    const __m128i high = _mm_and_si128(_mm_unpackhi_epi32(pairs, pairs), colourWords);
    return _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(pixels, zero), low),
                            _mm_add_epi16(_mm_unpackhi_epi8(pixels, zero), high));
}

}  // namespace

long CFilmGrainEffect::Apply(CSImage* dst, CSImage* src, unsigned int seed, int, int, int)
{
    std::int32_t* values = randomField.ReserveRandomField(dst);
    ActiveKernels().filmGrain(KernelFrameOf(dst, src), values, randomField.Count(), seed,
                              StrengthRange(level));
    return 0;
}

void GrainScalar(const KernelFrame& frame, const std::int32_t* values, std::int32_t range)
{
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch) {
        for (long x = 0; x < frame.width; ++x)
            FilmGrainPixel(dstRow + 4 * static_cast<std::ptrdiff_t>(x),
                           srcRow + 4 * static_cast<std::ptrdiff_t>(x), values[x], range);
        values += frame.width;
    }
}

void FilmGrainSse2(const KernelFrame& frame, const std::int32_t* values, std::int32_t range)
{
    // Values are never negative, so r mod range is r and (range - 1).
    const __m128i lowBits = _mm_set1_epi32(range - 1);
    const __m128i half = _mm_set1_epi32(range >> 1);
    FilmGrainGroupRows(
        frame, values, range, [&](unsigned char* d, const unsigned char* s, const std::int32_t* k) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
            const __m128i offsets = _mm_sub_epi32(half, _mm_and_si128(r, lowBits));
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), FilmGrain4(pixels, offsets));
        });
}
