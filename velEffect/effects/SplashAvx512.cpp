// Splash for AVX-512, fused with the field fill.
// Four groups of four pixels to a register: their sixteen source offsets come from one load of
// the values and two permutes. The pixels are still read one by one (AVX-512's gather measured
// slower than the loads) and each group is stored before the next one reads its sources, as
// the SSE2 kernel does, so that a render in place gives its bytes too. Compiled with AVX-512
// F, BW and VL enabled and called only once cpuid and XCR0 have said they are there. The field
// is written only inside its count.
#include "velEffect/effects/Kernels.h"
#include "velEffect/effects/SplashGather.h"
#include "velEffect/effects/SplashRule.h"
#include "velEffect/random/RandomAvx2.h"

#include <cassert>
#include <immintrin.h>

namespace {

// Range 8 (level 0) alone, as for the AVX2 kernel (SplashWideHandles): a source lies kTopRow =
// -3 to kHalf = +4 rows from its destination row, and a row's offset is looked up by a permute
// among eight.
constexpr std::int32_t kRange = 8;
constexpr std::int32_t kHalf = kRange / 2;
constexpr std::int32_t kTopRow = 1 - kHalf;
constexpr long kGroupsPerStep = 4;

// The values a step of `groups` groups reads, from its first group's column value on: group j
// takes column values 2j .. 2j + 3 and row values 2j + 1 .. 2j + 4.
constexpr std::int32_t StepValues(long groups) { return static_cast<std::int32_t>(2 * groups + 3); }

struct SplashStepConstants {
    __m512i lowBits, halves, lastColumn, firstColumns, rowMin, rowMax, rowOffsets;
};

// Source offsets of the step's sixteen pixels relative to the source row of the destination
// row; lane 4j + i is pixel i of group j. Only the `valid` values at k are read.
inline __m512i SplashOffsets16(const std::int32_t* k, __mmask16 valid, __m512i columnPlusHalf,
                               const SplashStepConstants& c)
{
    const __m512i v = _mm512_maskz_loadu_epi32(valid, k);
    const __m512i rx = _mm512_and_si512(
        _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 8, 9), v),
        c.lowBits);
    const __m512i ry = _mm512_and_si512(
        _mm512_permutexvar_epi32(
            _mm512_setr_epi32(1, 2, 3, 4, 3, 4, 5, 6, 5, 6, 7, 8, 7, 8, 9, 10), v),
        c.lowBits);
    const __m512i sx = _mm512_min_epi32(
        _mm512_max_epi32(_mm512_sub_epi32(columnPlusHalf, rx), _mm512_setzero_si512()),
        c.lastColumn);
    // Row displacement clamped to the frame: half - ry within -y .. H - 1 - y, and within
    // kTopRow .. kHalf by the range.
    const __m512i dy = _mm512_min_epi32(
        _mm512_max_epi32(_mm512_sub_epi32(c.halves, ry), c.rowMin), c.rowMax);
    const __m512i rowOffset = _mm512_permutexvar_epi32(
        _mm512_add_epi32(dy, _mm512_set1_epi32(-kTopRow)), c.rowOffsets);
    return _mm512_add_epi32(rowOffset, _mm512_slli_epi32(sx, 2));
}

// Walks the windows step by step: group n = y * (W / 4) + g reads values 2n .. 2n + 4, a step
// the values of its groups, and a row's tail the four after its last group.
class SplashConsumer {
public:
    explicit SplashConsumer(const KernelFrame& frame) : m_frame(frame), m_groups(frame.width / 4)
    {
        m_c.lowBits = _mm512_set1_epi32(kRange - 1);
        m_c.halves = _mm512_set1_epi32(kHalf);
        m_c.lastColumn = _mm512_set1_epi32(static_cast<int>(frame.width - 1));
        m_c.firstColumns = _mm512_setr_epi32(
            kHalf, kHalf + 1, kHalf + 2, kHalf + 3, kHalf + 4, kHalf + 5, kHalf + 6, kHalf + 7,
            kHalf + 8, kHalf + 9, kHalf + 10, kHalf + 11, kHalf + 12, kHalf + 13, kHalf + 14,
            kHalf + 15);
        const std::int32_t pitch = static_cast<std::int32_t>(frame.srcPitch);
        alignas(64) std::int32_t rowOffsets[16] = {};
        for (std::int32_t row = 0; row <= kHalf - kTopRow; ++row)
            rowOffsets[row] = (kTopRow + row) * pitch;
        m_c.rowOffsets = _mm512_load_si512(rowOffsets);
        StartRow(0);
    }

    void operator()(const FieldWindow& window)
    {
        // Locals for the loop, so that the stores cannot send them through memory, written
        // back when the window runs out.
        const long tail = m_frame.width % 4;
        const long groups = m_groups;
        const std::int32_t end = window.end;
        SplashStepConstants c = m_c;
        long y = m_y, g = m_g;
        std::int32_t n = m_n;
        while (y < m_frame.height) {
            unsigned char* d = DstRow(m_frame, y);
            const unsigned char* srcRow = SrcRow(m_frame, y);
            const unsigned char* ahead = PrefetchRow(m_frame, y);
            while (g < groups) {
                const long step = groups - g < kGroupsPerStep ? groups - g : kGroupsPerStep;
                const std::int32_t values = StepValues(step);
                if (2 * n + values > end) {
                    Save(y, g, n, c);
                    return;
                }
                // Sixteen pixels of the row ahead: one cache line.
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 16 * g), _MM_HINT_T0);
                const __m512i column =  // x + half of the sixteen lanes
                    _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(4 * g)), c.firstColumns);
                const __m512i offsets = SplashOffsets16(
                    window.At(2 * n), static_cast<__mmask16>((1u << values) - 1), column, c);
                unsigned char* out = d + 16 * g;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 Gather4(srcRow, _mm512_castsi512_si128(offsets)));
                if (step > 1)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                                     Gather4(srcRow, _mm512_extracti32x4_epi32(offsets, 1)));
                if (step > 2)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                                     Gather4(srcRow, _mm512_extracti32x4_epi32(offsets, 2)));
                if (step > 3)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48),
                                     Gather4(srcRow, _mm512_extracti32x4_epi32(offsets, 3)));
                g += step;
                n += static_cast<std::int32_t>(step);
            }
            if (tail > 0) {
                if (2 * n + tail + 1 > end) {
                    Save(y, g, n, c);
                    return;
                }
                SplashTail(d, y, m_frame, kRange, window.At(2 * n));
            }
            ++y;
            g = 0;
            n = static_cast<std::int32_t>(y * groups);
            c.rowMin = _mm512_set1_epi32(static_cast<int>(-y));
            c.rowMax = _mm512_set1_epi32(static_cast<int>(m_frame.height - 1 - y));
        }
        Save(y, g, n, c);
    }

private:
    void Save(long y, long g, std::int32_t n, const SplashStepConstants& c)
    {
        m_y = y;
        m_g = g;
        m_n = n;
        m_c = c;
    }

    void StartRow(long y)
    {
        m_y = y;
        m_g = 0;
        m_n = static_cast<std::int32_t>(y * m_groups);
        m_c.rowMin = _mm512_set1_epi32(static_cast<int>(-y));
        m_c.rowMax = _mm512_set1_epi32(static_cast<int>(m_frame.height - 1 - y));
    }

    KernelFrame m_frame;
    long m_groups;
    SplashStepConstants m_c;
    long m_y = 0;
    long m_g = 0;
    std::int32_t m_n = 0;  // y * (W / 4) + g
};

}  // namespace

void SplashAvx512(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                  std::uint32_t seed, [[maybe_unused]] std::int32_t range)
{
    assert(range == kRange);
    if (frame.width < 4) {
        // No groups: every row's tail reads values 0 .. 3.
        FillRandom4Avx2(values, count, seed);
        for (long y = 0; y < frame.height; ++y)
            SplashTail(DstRow(frame, y), y, frame, kRange, values);
        return;
    }
    SplashConsumer consumer(frame);
    FillFused(values, count, seed, StreamField(count), consumer);
}
