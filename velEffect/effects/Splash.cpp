// "Splash": the effect, its scalar kernel and its SSE2 kernel.
// SplashSse41.cpp and SplashAvx2.cpp hold the wider ones. Destination (x, y) with column value
// rx and row value ry copies source pixel
// (clamp(x + half - rx mod range, 0, W - 1), clamp(y + half - ry mod range, 0, H - 1)).
#include "velEffect/effects/Splash.h"

#include "velEffect/cpu/KernelTable.h"
#include "velEffect/effects/Kernels.h"
#include "velEffect/effects/SplashRule.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace {

// Lane-wise clamp of v to 0 .. last.
inline __m128i Clamp4(__m128i v, __m128i last)
{
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_setzero_si128()));
    const __m128i over = _mm_cmpgt_epi32(v, last);
    return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, last));
}

// The bytes a frame's rows span, from its first pixel to the end of its last row's pixels.
std::size_t Span(long width, long height, long pitch)
{
    return static_cast<std::size_t>(height - 1) * static_cast<std::size_t>(pitch) +
           4 * static_cast<std::size_t>(width);
}

// A pixel reads source pixels up to four rows below and to the right of the one it writes, so
// a destination over the source (a host rendering in place) would read pixels already
// splashed. The source is then copied first, rows 4 * W bytes apart, and read from the copy.
class SourceCopy {
public:
    explicit SourceCopy(KernelFrame& frame)
    {
        if (frame.width <= 0 || frame.height <= 0)
            return;
        const unsigned char* src = frame.src;
        const std::size_t srcSpan = Span(frame.width, frame.height, frame.srcPitch);
        const std::size_t dstSpan = Span(frame.width, frame.height, frame.dstPitch);
        const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(src);
        const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(frame.dst);
        if (to - from >= srcSpan && from - to >= dstSpan)
            return;
        const std::size_t row = 4 * static_cast<std::size_t>(frame.width);
        m_bits = new unsigned char[row * static_cast<std::size_t>(frame.height)];
        for (long y = 0; y < frame.height; ++y)
            std::memcpy(
                m_bits + static_cast<std::size_t>(y) * row,
                src + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.srcPitch), row);
        frame.src = m_bits;
        frame.srcPitch = static_cast<long>(row);
    }
    ~SourceCopy() { delete[] m_bits; }
    SourceCopy(const SourceCopy&) = delete;
    SourceCopy& operator=(const SourceCopy&) = delete;

private:
    unsigned char* m_bits = nullptr;
};

}  // namespace

long CSplashEffect::Apply(CSImage* dst, CSImage* src, unsigned int seed, int, int, int)
{
    KernelFrame frame = KernelFrameOf(dst, src);
    // The field refuses a frame too large for it before the copy could claim its memory.
    std::int32_t* values = randomField.ReserveRandomField(dst);
    const SourceCopy copy(frame);
    SplashEntry(ActiveKernels(), frame, StrengthRange(level))(frame, values, randomField.Count(),
                                                              seed, StrengthRange(level));
    return 0;
}

bool SplashWideHandles(const KernelFrame& frame, std::int32_t range)
{
    // Offsets within 4 rows either way of a row, plus 4 * W across it, must fit 32 bits. The
    // frame may be one the field will refuse, so nothing here may overflow on the way.
    if (range != 8 || frame.width > INT32_MAX / 8 || frame.srcPitch > INT32_MAX ||
        frame.srcPitch < -INT32_MAX)
        return false;
    const std::int64_t pitch = frame.srcPitch < 0 ? -std::int64_t{frame.srcPitch} : frame.srcPitch;
    return 4 * pitch + 4 * std::int64_t{frame.width} <= INT32_MAX;
}

void SplashScalar(const KernelFrame& frame, const std::int32_t* values, std::int32_t range)
{
    unsigned char* dstRow = frame.dst;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch) {
        for (long x = 0; x < frame.width; ++x, values += 2)
            std::memcpy(dstRow + 4 * static_cast<std::ptrdiff_t>(x),
                        SplashSource(frame, range, x, y, values[0], values[1]), 3);
    }
}

void SplashSse2(const KernelFrame& frame, const std::int32_t* values, std::int32_t range)
{
    const std::int32_t half = range >> 1;
    const long groups = frame.width / 4;
    const long tail = frame.width % 4;
    // Values are never negative, so r mod range is r and (range - 1).
    const __m128i lowBits = _mm_set1_epi32(range - 1);
    const __m128i lastColumn = _mm_set1_epi32(static_cast<int>(frame.width - 1));
    const __m128i lastRow = _mm_set1_epi32(static_cast<int>(frame.height - 1));
    const __m128i firstColumns = _mm_setr_epi32(half, half + 1, half + 2, half + 3);
    unsigned char* dstRow = frame.dst;
    const std::int32_t* k = values;

    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch) {
        const __m128i row = _mm_set1_epi32(static_cast<int>(y + half));
        __m128i column = firstColumns;  // x + half of the group's four lanes
        unsigned char* d = dstRow;
        const unsigned char* ahead = PrefetchRow(frame, y);
        for (long g = 0; g < groups; ++g, d += 16, k += 2) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 16 * g), _MM_HINT_T0);
            const __m128i rx =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k)), lowBits);
            const __m128i ry =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 1)), lowBits);
            alignas(16) std::int32_t sx[4];
            alignas(16) std::int32_t sy[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(sx),
                            Clamp4(_mm_sub_epi32(column, rx), lastColumn));
            _mm_store_si128(reinterpret_cast<__m128i*>(sy),
                            Clamp4(_mm_sub_epi32(row, ry), lastRow));
            const __m128i pixels =
                _mm_setr_epi32(static_cast<int>(Load32(SourcePixel(frame, sx[0], sy[0]))),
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
            std::memcpy(d + 4 * i, SplashSource(frame, range, 4 * groups + i, y, k[i], k[i + 1]),
                        4);
    }
}
