// "Splash": destination (x, y) with column value rx and row value ry copies source pixel
// (clamp(x + half - rx mod range, 0, W - 1), clamp(y + half - ry mod range, 0, H - 1)).
// Memory rule for both kernels: every source address is clamped into the frame, nothing is
// written past 4 * width bytes of a row, and no value past 2 * W * H is read from the field.
// Source addresses are formed in 64 bits, so a large padded frame cannot wrap them.
#include "velEffect/effects/Splash.h"

#include "velEffect/Module.h"
#include "velEffect/cpu/VectorLevel.h"
#include "velEffect/effects/WideKernels.h"

#include <cstring>
#include <emmintrin.h>

namespace {

struct SplashGeometry {
    const unsigned char* srcBits;
    long width;
    long height;
    long srcPitch;
    std::int32_t range;
    std::int32_t half;
};

inline long ClampTo(long v, long last) { return v < 0 ? 0 : v > last ? last : v; }

inline const unsigned char* SourcePixel(const SplashGeometry& frame, long sx, long sy)
{
    return frame.srcBits + static_cast<std::int64_t>(sy) * frame.srcPitch +
           4 * static_cast<std::int64_t>(sx);
}

inline const unsigned char* SplashSource(const SplashGeometry& frame, long x, long y,
                                         std::int32_t rx, std::int32_t ry)
{
    return SourcePixel(frame, ClampTo(x + frame.half - rx % frame.range, frame.width - 1),
                       ClampTo(y + frame.half - ry % frame.range, frame.height - 1));
}

// Lane-wise clamp of v to 0 .. last.
inline __m128i Clamp4(__m128i v, __m128i last)
{
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_setzero_si128()));
    const __m128i over = _mm_cmpgt_epi32(v, last);
    return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, last));
}

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

long CSplashEffect::Apply(CSImage* dst, CSImage* src, unsigned int seed, int, int, int)
{
    const VectorLevel wide = g_useVector ? ActiveVectorLevel() : kVectorSse2;
    const KernelFrame frame{dst->GetBits(), src->GetBits(), src->Width(), src->Height(),
                            dst->Pitch(),   src->Pitch()};
    if (wide >= kVectorSse41 && SplashWideHandles(frame, LevelRange(level))) {
        if (wide >= kVectorAvx2) {
            std::int32_t* values = randomField.ReserveRandomField(dst);
            SplashAvx2(frame, values, randomField.Count(), seed, LevelRange(level));
        } else {
            randomField.PrepareRandomField(dst, seed);
            SplashSse41(frame, randomField.Values(), LevelRange(level));
        }
        return 0;
    }
    randomField.PrepareRandomField(dst, seed);
    if (g_useVector)
        SplashVector(dst, src, randomField.Values(), level);
    else
        SplashScalar(dst->GetBits(), src->GetBits(), randomField.Values(), dst->Width(),
                     dst->Height(), dst->Pitch(), src->Pitch(), LevelRange(level));
    return 0;
}

long SplashScalar(unsigned char* dstBits, const unsigned char* srcBits, const std::int32_t* values,
                  long width, long height, long dstPitch, long srcPitch, std::int32_t range)
{
    const SplashGeometry frame{srcBits, width, height, srcPitch, range, range >> 1};
    for (long y = 0; y < height; ++y, dstBits += dstPitch) {
        for (long x = 0; x < width; ++x, values += 2)
            std::memcpy(dstBits + 4 * static_cast<std::ptrdiff_t>(x),
                        SplashSource(frame, x, y, values[0], values[1]), 3);
    }
    return 0;
}

void SplashVector(CSImage* dst, CSImage* src, const std::int32_t* values, std::int32_t level)
{
    const SplashGeometry frame{src->GetBits(), src->Width(), src->Height(), src->Pitch(),
                               LevelRange(level), LevelHalf(level)};
    const long dstPitch = dst->Pitch();
    const long groups = frame.width / 4;
    const long tail = frame.width % 4;
    // Values are never negative, so r mod range is r and (range - 1).
    const __m128i lowBits = _mm_set1_epi32(frame.range - 1);
    const __m128i lastColumn = _mm_set1_epi32(static_cast<int>(frame.width - 1));
    const __m128i lastRow = _mm_set1_epi32(static_cast<int>(frame.height - 1));
    const __m128i firstColumns = _mm_setr_epi32(frame.half, frame.half + 1, frame.half + 2,
                                                frame.half + 3);
    unsigned char* dstRow = dst->GetBits();
    const std::int32_t* k = values;

    for (long y = 0; y < frame.height; ++y, dstRow += dstPitch) {
        const __m128i row = _mm_set1_epi32(static_cast<int>(y + frame.half));
        __m128i column = firstColumns;  // x + half of the group's four lanes
        unsigned char* d = dstRow;
        for (long g = 0; g < groups; ++g, d += 16, k += 2) {
            const __m128i rx = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)), lowBits);
            const __m128i ry = _mm_and_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 1)), lowBits);
            alignas(16) std::int32_t sx[4];
            alignas(16) std::int32_t sy[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(sx),
                            Clamp4(_mm_sub_epi32(column, rx), lastColumn));
            _mm_store_si128(reinterpret_cast<__m128i*>(sy),
                            Clamp4(_mm_sub_epi32(row, ry), lastRow));
            const __m128i pixels = _mm_setr_epi32(
                static_cast<int>(Load32(SourcePixel(frame, sx[0], sy[0]))),
                static_cast<int>(Load32(SourcePixel(frame, sx[1], sy[1]))),
                static_cast<int>(Load32(SourcePixel(frame, sx[2], sy[2]))),
                static_cast<int>(Load32(SourcePixel(frame, sx[3], sy[3]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), pixels);
            column = _mm_add_epi32(column, _mm_set1_epi32(4));
        }
        // The row's last W mod 4 pixels read their values as one more group would, but k
        // stays: the index belongs to the whole groups alone, and rows below must find their
        // values where the groups put them. They share values with the next row's first
        // group. The last row's tail reads at most index 2 * H * (W / 4) + 3, well inside a
        // field of 2 * W * H values rounded up to 16.
        for (long i = 0; i < tail; ++i)
            std::memcpy(d + 4 * i, SplashSource(frame, 4 * groups + i, y, k[i], k[i + 1]), 4);
    }
}
