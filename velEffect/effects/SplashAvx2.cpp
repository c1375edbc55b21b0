// Splash for AVX2, fused with the field fill.
// Two groups of four pixels to a register, each value used while it is still in L1. Compiled
// with AVX2 enabled and called only once cpuid has said it is there. The field is written only
// inside its count.
#include "velEffect/effects/Kernels.h"
#include "velEffect/effects/SplashGather.h"
#include "velEffect/effects/SplashRule.h"
#include "velEffect/random/RandomAvx2.h"

#include <cassert>
#include <cstring>
#include <immintrin.h>

namespace {

// This kernel holds for range 8 (strength level 0) alone, which is why the table sends it no
// other (SplashWideHandles): half 4, so a source lies kTopRow = -3 to kHalf = +4 rows from its
// destination row, eight rows, one per lane of a register. A row's offset is therefore looked
// up by a permute instead of multiplied.
constexpr std::int32_t kRange = 8;
constexpr std::int32_t kHalf = kRange / 2;
constexpr std::int32_t kTopRow = 1 - kHalf;
// 32-bit lanes of a register: two groups of four pixels, and the eight values they read.
constexpr int kLanes = 8;
static_assert(kHalf - kTopRow + 1 == kLanes, "one lane for each row a source can lie in");

// Source offsets of eight pixels relative to the source row of the destination row, from the
// eight values at k: lanes 0-3 are group g (column values k[0..3], row values k[1..4]), lanes
// 4-7 group g + 1 (k[2..5] and k[3..6]).
struct SplashRowConstants {
    __m256i lowBits, halves, lastColumn, rowMin, rowMax, rowOffsets;
};

inline __m256i SplashOffsets8(const std::int32_t* k, __m256i columnPlusHalf,
                              const SplashRowConstants& c)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k));
    const __m256i rx = _mm256_and_si256(
        _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 2, 3, 4, 5)), c.lowBits);
    const __m256i ry = _mm256_and_si256(
        _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(1, 2, 3, 4, 3, 4, 5, 6)), c.lowBits);
    const __m256i sx = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(columnPlusHalf, rx), _mm256_setzero_si256()),
        c.lastColumn);
    // Row displacement clamped to the frame: half - ry within -y .. H - 1 - y, and within
    // kTopRow .. kHalf by the range.
    const __m256i dy =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_sub_epi32(c.halves, ry), c.rowMin), c.rowMax);
    const __m256i rowOffset = _mm256_permutevar8x32_epi32(
        c.rowOffsets, _mm256_add_epi32(dy, _mm256_set1_epi32(-kTopRow)));
    return _mm256_add_epi32(rowOffset, _mm256_slli_epi32(sx, 2));
}

// Walks the windows group by group: group n = y * (W / 4) + g reads values 2n .. 2n + 7 (two
// groups at once use them all; a lone last group loads them too), and a row's tail the four
// after its last group.
class SplashConsumer {
public:
    explicit SplashConsumer(const KernelFrame& frame) : m_frame(frame), m_groups(frame.width / 4)
    {
        m_c.lowBits = _mm256_set1_epi32(kRange - 1);
        m_c.halves = _mm256_set1_epi32(kHalf);
        m_c.lastColumn = _mm256_set1_epi32(static_cast<int>(frame.width - 1));
        const std::int32_t pitch = static_cast<std::int32_t>(frame.srcPitch);
        alignas(32) std::int32_t rowOffsets[kLanes];
        for (int lane = 0; lane < kLanes; ++lane)
            rowOffsets[lane] = (kTopRow + lane) * pitch;
        m_c.rowOffsets = _mm256_load_si256(reinterpret_cast<const __m256i*>(rowOffsets));
        StartRow();
    }

    void operator()(const FieldWindow& window)
    {
        // Locals for the loop, so that the stores cannot send them through memory, written
        // back when the window runs out.
        const long tail = m_frame.width % 4;
        const long groups = m_groups;
        const std::int32_t end = window.end;
        SplashRowConstants c = m_c;
        long y = m_y, g = m_g;
        std::int32_t n = m_n;
        while (y < m_frame.height) {
            unsigned char* d = DstRow(m_frame, y);
            const unsigned char* srcRow = SrcRow(m_frame, y);
            const unsigned char* ahead = PrefetchRow(m_frame, y);
            for (; g < groups; n += 2, g += 2) {
                if (2 * n + kLanes > end) {
                    Save(y, g, n, c);
                    return;
                }
                _mm_prefetch(reinterpret_cast<const char*>(ahead + 16 * g), _MM_HINT_T0);
                const __m256i column = _mm256_add_epi32(  // x + half of the eight lanes
                    _mm256_set1_epi32(static_cast<int>(4 * g)),
                    _mm256_setr_epi32(kHalf, kHalf + 1, kHalf + 2, kHalf + 3, kHalf + 4, kHalf + 5,
                                      kHalf + 6, kHalf + 7));
                // Each group is stored before the next one reads its sources, as the SSE2
                // kernel does, so that a render in place gives its bytes too.
                const __m256i offsets = SplashOffsets8(window.At(2 * n), column, c);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * g),
                                 Gather4(srcRow, _mm256_castsi256_si128(offsets)));
                if (g + 2 <= groups) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * g + 16),
                                     Gather4(srcRow, _mm256_extracti128_si256(offsets, 1)));
                } else {
                    // The last group of an odd count: one group, one step of the index.
                    --n;
                    --g;
                }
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
            c.rowMin = _mm256_set1_epi32(static_cast<int>(-y));
            c.rowMax = _mm256_set1_epi32(static_cast<int>(m_frame.height - 1 - y));
        }
        Save(y, g, n, c);
    }

private:
    void Save(long y, long g, std::int32_t n, const SplashRowConstants& c)
    {
        m_y = y;
        m_g = g;
        m_n = n;
        m_c = c;
    }

    void StartRow()
    {
        m_g = 0;
        m_n = static_cast<std::int32_t>(m_y * m_groups);
        m_c.rowMin = _mm256_set1_epi32(static_cast<int>(-m_y));
        m_c.rowMax = _mm256_set1_epi32(static_cast<int>(m_frame.height - 1 - m_y));
    }

    KernelFrame m_frame;
    long m_groups;
    SplashRowConstants m_c;
    long m_y = 0;
    long m_g = 0;
    std::int32_t m_n = 0;  // y * (W / 4) + g
};

}  // namespace

void SplashAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                std::uint32_t seed, [[maybe_unused]] std::int32_t range)
{
    assert(range == kRange);
    if (frame.width < 4) {
        SplashNarrowFrame(frame, values, count, seed, kRange);
        return;
    }
    SplashConsumer consumer(frame);
    FillFused(values, count, seed, StreamField(count), consumer);
}
