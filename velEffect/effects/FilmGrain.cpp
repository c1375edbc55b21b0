// "Film Gain": per pixel with random value r, offset = half - (r mod range); each colour byte
// becomes clamp(byte + offset, 0, 255) and byte 3 is copied.
// Memory rule for both kernels: nothing is read or written past 4 * width bytes of a row, and
// the vector kernel reads at most 4 * (W / 4) * H + W mod 4 values of the field.
#include "velEffect/effects/FilmGrain.h"

#include "velEffect/Module.h"
#include "velEffect/cpu/VectorLevel.h"
#include "velEffect/effects/WideKernels.h"

#include <cstddef>
#include <emmintrin.h>

namespace {

inline unsigned char AddClamped(unsigned char v, std::int32_t offset)
{
    const std::int32_t sum = v + offset;
    return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

inline void GrainPixel(unsigned char* dst, const unsigned char* src, std::int32_t offset)
{
    dst[0] = AddClamped(src[0], offset);
    dst[1] = AddClamped(src[1], offset);
    dst[2] = AddClamped(src[2], offset);
    dst[3] = src[3];
}

// The four lanes' offsets widened to 16-bit words, one per channel, 0 for byte 3; lanes 0
// and 1 in `low`, lanes 2 and 3 in `high`. The pixels widened the same way take them with
// a plain add, and the saturating pack back to bytes is the clamp.
inline __m128i Grain4(__m128i pixels, __m128i offsets)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i colourWords = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    const __m128i words = _mm_packs_epi32(offsets, offsets);     // o0 o1 o2 o3 o0 o1 o2 o3
    const __m128i pairs = _mm_unpacklo_epi16(words, words);      // o0 o0 o1 o1 o2 o2 o3 o3
    const __m128i low = _mm_and_si128(_mm_unpacklo_epi32(pairs, pairs), colourWords);
    const __m128i high = _mm_and_si128(_mm_unpackhi_epi32(pairs, pairs), colourWords);
    return _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(pixels, zero), low),
                            _mm_add_epi16(_mm_unpackhi_epi8(pixels, zero), high));
}

}  // namespace

long CFilmGrainEffect::Apply(CSImage* dst, CSImage* src, unsigned int seed, int, int, int)
{
    const VectorLevel wide = g_useVector ? ActiveVectorLevel() : kVectorSse2;
    const KernelFrame frame{dst->GetBits(), src->GetBits(), src->Width(), src->Height(),
                            dst->Pitch(),   src->Pitch()};
    if (wide >= kVectorAvx2) {
        std::int32_t* values = randomField.ReserveRandomField(dst);
        FilmGrainAvx2(frame, values, randomField.Count(), seed, LevelRange(level));
        return 0;
    }
    if (wide >= kVectorSse41) {
        randomField.PrepareRandomField(dst, seed);
        FilmGrainSse41(frame, randomField.Values(), LevelRange(level));
        return 0;
    }
    randomField.PrepareRandomField(dst, seed);
    if (g_useVector)
        GrainVector(dst, src, randomField.Values(), level);
    else
        GrainScalar(dst->GetBits(), src->GetBits(), randomField.Values(), dst->Width(),
                    dst->Height(), dst->Pitch(), src->Pitch(), LevelRange(level));
    return 0;
}

void GrainScalar(unsigned char* dstBits, const unsigned char* srcBits, const std::int32_t* values,
                 long width, long height, long dstPitch, long srcPitch, std::int32_t range)
{
    const std::int32_t half = range >> 1;
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x)
            GrainPixel(dstBits + 4 * static_cast<std::ptrdiff_t>(x),
                       srcBits + 4 * static_cast<std::ptrdiff_t>(x), half - values[x] % range);
        dstBits += dstPitch;
        srcBits += srcPitch;
        values += width;
    }
}

void GrainVector(CSImage* dst, CSImage* src, const std::int32_t* values, std::int32_t level)
{
    const long width = src->Width();
    const long height = src->Height();
    const long srcPitch = src->Pitch();
    const long dstPitch = dst->Pitch();
    const long groups = width / 4;
    const long tail = width % 4;
    // Values are never negative, so r mod range is r and (range - 1).
    const __m128i lowBits = _mm_set1_epi32(LevelRange(level) - 1);
    const __m128i half = _mm_set1_epi32(LevelHalf(level));
    unsigned char* dstRow = dst->GetBits();
    const unsigned char* srcRow = src->GetBits();
    const std::int32_t* k = values;

    for (long y = 0; y < height; ++y) {
        unsigned char* d = dstRow;
        const unsigned char* s = srcRow;
        for (long g = 0; g < groups; ++g, d += 16, s += 16, k += 4) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
            const __m128i offsets = _mm_sub_epi32(half, _mm_and_si128(r, lowBits));
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Grain4(pixels, offsets));
        }
        // The tail reads from k without moving it on: the next row starts on the same values.
        if (tail > 0)
            GrainScalar(d, s, k, tail, 1, dstPitch, srcPitch, LevelRange(level));
        dstRow += dstPitch;
        srcRow += srcPitch;
    }
}
