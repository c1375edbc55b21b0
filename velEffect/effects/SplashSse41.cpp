// Splash for SSE4.1.
// The source offsets are formed in registers with min, max and a 32-bit multiply. Compiled
// with SSE4.1 enabled and called only once cpuid has said it is there. Holds for range 8 only
// (SplashWideHandles): a row displacement of -3 .. 4 times the pitch must fit 32 bits.
#include "velEffect/effects/Kernels.h"
#include "velEffect/effects/SplashGather.h"
#include "velEffect/effects/SplashRule.h"

#include <cstring>
#include <smmintrin.h>

void SplashSse41(const KernelFrame& frame, const std::int32_t* values, std::int32_t range)
{
    const long groups = frame.width / 4;
    const long tail = frame.width % 4;
    const std::int32_t half = range >> 1;
    const __m128i lowBits = _mm_set1_epi32(range - 1);
    const __m128i halves = _mm_set1_epi32(half);
    const __m128i lastColumn = _mm_set1_epi32(static_cast<int>(frame.width - 1));
    const __m128i pitch = _mm_set1_epi32(static_cast<int>(frame.srcPitch));
    unsigned char* dstRow = frame.dst;
    const std::int32_t* k = values;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch) {
        const unsigned char* srcRow = SrcRow(frame, y);
        const unsigned char* ahead = PrefetchRow(frame, y);
        // The source row as a displacement from this row: half - ry within -y .. H - 1 - y.
        const __m128i rowMin = _mm_set1_epi32(static_cast<int>(-y));
        const __m128i rowMax = _mm_set1_epi32(static_cast<int>(frame.height - 1 - y));
        __m128i column = _mm_setr_epi32(half, half + 1, half + 2, half + 3);  // x + half
        unsigned char* d = dstRow;
        for (long g = 0; g < groups; ++g, d += 16, k += 2) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 16 * g), _MM_HINT_T0);
            const __m128i rx =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k)), lowBits);
            const __m128i ry =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 1)), lowBits);
            const __m128i sx = _mm_min_epi32(
                _mm_max_epi32(_mm_sub_epi32(column, rx), _mm_setzero_si128()), lastColumn);
            const __m128i dy =
                _mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(halves, ry), rowMin), rowMax);
            const __m128i offsets =
                _mm_add_epi32(_mm_mullo_epi32(dy, pitch), _mm_slli_epi32(sx, 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Gather4(srcRow, offsets));
            column = _mm_add_epi32(column, _mm_set1_epi32(4));
        }
        // The row's last W mod 4 pixels read values as one more group would; k stays with the
        // groups, so the next row's first group starts on the same values.
        for (long i = 0; i < tail; ++i)
            std::memcpy(d + 4 * i, SplashSource(frame, range, 4 * groups + i, y, k[i], k[i + 1]),
                        4);
    }
}
