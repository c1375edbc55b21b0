// Splash for AVX-512, fused with the field fill.
// Four groups of four pixels a step: their sixteen source offsets come from two permutes of
// the values, taken straight from the generator's registers, never through memory. The
// pixels are still read one by one (AVX-512's gather measured slower than the loads) and each
// group is stored before the next one reads its sources, as the SSE2 kernel does, so that a
// render in place gives its bytes too. Compiled with AVX-512 F, BW and VL enabled and called
// only once cpuid and XCR0 have said they are there. The field is written only inside its
// count.
#include "velEffect/effects/Kernels.h"
#include "velEffect/effects/SplashGather.h"
#include "velEffect/effects/SplashRule.h"
#include "velEffect/random/RandomAvx2.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace {

// Range 8 (strength level 0) alone, as for the AVX2 kernel (SplashWideHandles): a source lies
// kTopRow = -3 to kHalf = +4 rows from its destination row, and a row's offset is looked up by a
// permute among eight.
constexpr std::int32_t kRange = 8;
constexpr std::int32_t kHalf = kRange / 2;
constexpr std::int32_t kTopRow = 1 - kHalf;
constexpr long kGroupsPerStep = 4;
constexpr int kLanes = 16;
// A register of sixteen consecutive values from a multiple of 16 holds four steps of the four
// lanes; the next register is the same positions four steps on.
constexpr CRandom4Jump kRegisterJump = MakeRandom4Jump(kLanes / 4);

// The field's values sixteen to a register, in order, each register written to the field as it
// is made. Two registers are at hand: values [base, base + 32).
class FieldRegisters {
public:
    FieldRegisters(std::int32_t* values, std::int32_t count, std::uint32_t seed, bool stream)
        : m_values(values), m_count(count),
          // 128-bit streaming stores need the field 16-byte aligned; otherwise plain stores.
          m_stream(stream && (reinterpret_cast<std::uintptr_t>(values) & 15) == 0)
    {
        alignas(64) std::uint32_t states[kLanes], multipliers[kLanes], increments[kLanes];
        for (int p = 0; p < kLanes; ++p) {
            const int lane = p % 4;
            std::uint32_t state = LaneSeed(seed, lane);
            for (int step = 0; step <= p / 4; ++step)
                state = Step(state, lane);
            states[p] = state;
            multipliers[p] = kRegisterJump.multipliers[lane];
            increments[p] = kRegisterJump.increments[lane];
        }
        m_multipliers = _mm512_load_si512(multipliers);
        m_increments = _mm512_load_si512(increments);
        m_next = _mm512_load_si512(states);
        m_low = Make();
        m_high = Make();
    }

    std::int32_t Base() const { return m_base; }
    __m512i Low() const { return m_low; }
    __m512i High() const { return m_high; }

    // Moves the two registers on by sixteen values.
    void Advance()
    {
        m_low = m_high;
        m_high = Make();
        m_base += kLanes;
    }

    // Writes the rest of the field.
    void Finish()
    {
        while (m_made < m_count)
            Make();
        if (m_stream)
            _mm_sfence();
    }

private:
    // The next register of values, written to the field where it lies inside the count.
    __m512i Make()
    {
        const __m512i out =
            _mm512_and_si512(_mm512_srli_epi32(m_next, CRandom::kOutputShift),
                             _mm512_set1_epi32(static_cast<int>(CRandom::kOutputMask)));
        m_next = _mm512_add_epi32(_mm512_mullo_epi32(m_next, m_multipliers), m_increments);
        const std::int32_t at = m_made;
        m_made += kLanes;
        if (at >= m_count)
            return out;
        std::int32_t* field = m_values + at;
        if (m_count - at < kLanes) {
            _mm512_mask_storeu_epi32(field, static_cast<__mmask16>((1u << (m_count - at)) - 1),
                                     out);
        } else if (m_stream) {
            __m128i* line = reinterpret_cast<__m128i*>(field);
            _mm_stream_si128(line, _mm512_castsi512_si128(out));
            _mm_stream_si128(line + 1, _mm512_extracti32x4_epi32(out, 1));
            _mm_stream_si128(line + 2, _mm512_extracti32x4_epi32(out, 2));
            _mm_stream_si128(line + 3, _mm512_extracti32x4_epi32(out, 3));
        } else {
            _mm512_storeu_si512(field, out);
        }
        return out;
    }

    std::int32_t* m_values;
    std::int32_t m_count;
    bool m_stream;
    std::int32_t m_made = 0;  // values made so far, from 0
    std::int32_t m_base = 0;  // the value in lane 0 of Low()
    __m512i m_multipliers, m_increments, m_next, m_low, m_high;
};

struct SplashStepConstants {
    __m512i lowBits, halves, lastColumn, firstColumns, rowOffsets, columnValues, rowValues;
};

// Source offsets of the step's sixteen pixels relative to the source row of the destination
// row; lane 4j + i is pixel i of group j. The step's values start at `first` in the pair of
// registers (first < 16).
inline __m512i SplashOffsets16(const FieldRegisters& field, std::int32_t first,
                               __m512i columnPlusHalf, __m512i rowMin, __m512i rowMax,
                               const SplashStepConstants& c)
{
    const __m512i shift = _mm512_set1_epi32(first);
    const __m512i rx =
        _mm512_and_si512(_mm512_permutex2var_epi32(
                             field.Low(), _mm512_add_epi32(c.columnValues, shift), field.High()),
                         c.lowBits);
    const __m512i ry = _mm512_and_si512(
        _mm512_permutex2var_epi32(field.Low(), _mm512_add_epi32(c.rowValues, shift), field.High()),
        c.lowBits);
    const __m512i sx = _mm512_min_epi32(
        _mm512_max_epi32(_mm512_sub_epi32(columnPlusHalf, rx), _mm512_setzero_si512()),
        c.lastColumn);
    // Row displacement clamped to the frame: half - ry within -y .. H - 1 - y, and within
    // kTopRow .. kHalf by the range.
    const __m512i dy =
        _mm512_min_epi32(_mm512_max_epi32(_mm512_sub_epi32(c.halves, ry), rowMin), rowMax);
    const __m512i rowOffset =
        _mm512_permutexvar_epi32(_mm512_add_epi32(dy, _mm512_set1_epi32(-kTopRow)), c.rowOffsets);
    return _mm512_add_epi32(rowOffset, _mm512_slli_epi32(sx, 2));
}

// Group n = y * (W / 4) + g reads values 2n .. 2n + 4, a row's tail the four after its last
// group.
void SplashRows(const KernelFrame& frame, FieldRegisters& field)
{
    SplashStepConstants c;
    c.lowBits = _mm512_set1_epi32(kRange - 1);
    c.halves = _mm512_set1_epi32(kHalf);
    c.lastColumn = _mm512_set1_epi32(static_cast<int>(frame.width - 1));
    c.firstColumns = _mm512_setr_epi32(kHalf, kHalf + 1, kHalf + 2, kHalf + 3, kHalf + 4, kHalf + 5,
                                       kHalf + 6, kHalf + 7, kHalf + 8, kHalf + 9, kHalf + 10,
                                       kHalf + 11, kHalf + 12, kHalf + 13, kHalf + 14, kHalf + 15);
    // Group j of a step takes column values 2j .. 2j + 3 and row values one above.
    c.columnValues = _mm512_setr_epi32(0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 8, 9);
    c.rowValues = _mm512_setr_epi32(1, 2, 3, 4, 3, 4, 5, 6, 5, 6, 7, 8, 7, 8, 9, 10);
    const std::int32_t pitch = static_cast<std::int32_t>(frame.srcPitch);
    alignas(64) std::int32_t rowOffsets[kLanes] = {};
    for (std::int32_t row = 0; row <= kHalf - kTopRow; ++row)
        rowOffsets[row] = (kTopRow + row) * pitch;
    c.rowOffsets = _mm512_load_si512(rowOffsets);

    const long groups = frame.width / 4;
    const long tail = frame.width % 4;
    std::int32_t first = 0;  // value 2n
    for (long y = 0; y < frame.height; ++y) {
        unsigned char* d = DstRow(frame, y);
        const unsigned char* srcRow = SrcRow(frame, y);
        const unsigned char* ahead = PrefetchRow(frame, y);
        const __m512i rowMin = _mm512_set1_epi32(static_cast<int>(-y));
        const __m512i rowMax = _mm512_set1_epi32(static_cast<int>(frame.height - 1 - y));
        for (long g = 0; g < groups;) {
            const long step = groups - g < kGroupsPerStep ? groups - g : kGroupsPerStep;
            while (first - field.Base() >= kLanes)
                field.Advance();
            // Sixteen pixels of the row ahead: one cache line.
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 16 * g), _MM_HINT_T0);
            const __m512i column =  // x + half of the sixteen lanes
                _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(4 * g)), c.firstColumns);
            const __m512i offsets =
                SplashOffsets16(field, first - field.Base(), column, rowMin, rowMax, c);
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
            first += static_cast<std::int32_t>(2 * step);
        }
        if (tail > 0) {
            while (first - field.Base() >= kLanes)
                field.Advance();
            alignas(64) std::int32_t window[2 * kLanes];
            _mm512_store_si512(window, field.Low());
            _mm512_store_si512(window + kLanes, field.High());
            SplashTail(d, y, frame, kRange, window + (first - field.Base()));
        }
    }
}

}  // namespace

void SplashAvx512(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                  std::uint32_t seed, [[maybe_unused]] std::int32_t range)
{
    assert(range == kRange);
    if (frame.width < 4) {
        SplashNarrowFrame(frame, values, count, seed, kRange);
        return;
    }
    FieldRegisters field(values, count, seed, StreamField(count));
    SplashRows(frame, field);
    field.Finish();
}
