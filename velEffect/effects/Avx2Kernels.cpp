// AVX2 kernels: the four-lane generator eight values to a register, and Film Gain and Splash
// fused with it. Compiled with AVX2 enabled and called only once cpuid has said it is there.
// Memory rule: as for the SSE2 kernels; the field is written only inside its count.
#include "velEffect/effects/WideKernels.h"

// For its constant tables only: nothing inline from it is called here (see WideKernels.h).
#include "velEffect/random/Random.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

namespace {

// ---- The field --------------------------------------------------------------------------
// Value v of the field is lane v mod 4's output after step v / 4 + 1. A register of eight
// consecutive values therefore holds two steps of the four lanes, in an order that depends
// on where it starts; each of its positions advances on its own lane's constants.

constexpr std::uint32_t LaneSeed(std::uint32_t seed, int lane)
{
    return lane % 2 == 0 ? seed + 1 : seed;
}

inline std::uint32_t Step(std::uint32_t state, int lane)
{
    return state * CRandom4::kMultipliers[lane] + CRandom4::kIncrements[lane];
}

inline std::int32_t Output(std::uint32_t state)
{
    return static_cast<std::int32_t>((state >> 16) & CRandom::kOutputMask);
}

// Values [from, to) with plain arithmetic, lane by lane: for tiny fields and the head.
void FillPlain(std::int32_t* values, std::int32_t from, std::int32_t to, std::uint32_t seed)
{
    for (int lane = 0; lane < 4; ++lane) {
        std::uint32_t state = LaneSeed(seed, lane);
        for (std::int32_t v = lane; v < to; v += 4) {
            state = Step(state, lane);
            if (v >= from)
                values[v] = Output(state);
        }
    }
}

struct Jump {
    std::uint32_t multipliers[4];
    std::uint32_t increments[4];
};

// n steps of x -> a * x + c at once: a^n and c * (1 + a + ... + a^(n-1)), per lane.
constexpr Jump MakeJump(int steps)
{
    Jump jump{};
    for (int lane = 0; lane < 4; ++lane) {
        std::uint32_t a = 1, c = 0;
        for (int i = 0; i < steps; ++i) {
            c = c * CRandom4::kMultipliers[lane] + CRandom4::kIncrements[lane];
            a = a * CRandom4::kMultipliers[lane];
        }
        jump.multipliers[lane] = a;
        jump.increments[lane] = c;
    }
    return jump;
}

// Four independent chains, so consecutive multiplies do not wait on each other; a round
// writes 32 values, eight steps of every lane.
constexpr int kChains = 4;
constexpr int kRound = 8 * kChains;
constexpr Jump kJump = MakeJump(kRound / 4);

inline __m256i Output8(__m256i states)
{
    return _mm256_and_si256(_mm256_srli_epi32(states, 16),
                            _mm256_set1_epi32(static_cast<int>(CRandom::kOutputMask)));
}

// Writes the field front to back in rounds on 32-byte boundaries. A kernel asks for the
// values it needs next and reads them straight back from L1. Rounds that start at or after
// `streamFrom` are values no kernel reads: those may bypass the cache.
class FieldWriter {
public:
    FieldWriter(std::int32_t* values, std::int32_t count, std::uint32_t seed,
                std::int32_t streamFrom)
        : m_values(values), m_count(count), m_streamFrom(streamFrom)
    {
        const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(values) & 31;
        const std::int32_t head =
            misalignment % 4 != 0 ? 0 : static_cast<std::int32_t>((32 - misalignment) % 32 / 4);
        if (count < head + kRound) {
            FillPlain(values, 0, count, seed);
            m_done = count;
            return;
        }
        FillPlain(values, 0, head, seed);
        m_done = head;
        alignas(32) std::uint32_t states[8], multipliers[8], increments[8];
        for (int i = 0; i < 8; ++i) {
            multipliers[i] = kJump.multipliers[(head + i) % 4];
            increments[i] = kJump.increments[(head + i) % 4];
        }
        m_multipliers = _mm256_load_si256(reinterpret_cast<const __m256i*>(multipliers));
        m_increments = _mm256_load_si256(reinterpret_cast<const __m256i*>(increments));
        for (int j = 0; j < kChains; ++j) {
            for (int i = 0; i < 8; ++i) {
                const std::int32_t v = head + 8 * j + i;
                const int lane = v % 4;
                std::uint32_t state = LaneSeed(seed, lane);
                for (std::int32_t step = 0; step <= v / 4; ++step)
                    state = Step(state, lane);
                states[i] = state;
            }
            m_chains[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(states));
        }
    }

    // Afterwards values [0, limit) hold their final values; limit <= count.
    void WriteTo(std::int32_t limit)
    {
        if (m_done >= limit)
            return;
        // In locals for the loop: the stores below may alias members, as far as the compiler
        // knows, and would otherwise send the chains through memory every round.
        __m256i c0 = m_chains[0], c1 = m_chains[1], c2 = m_chains[2], c3 = m_chains[3];
        const __m256i multipliers = m_multipliers, increments = m_increments;
        std::int32_t done = m_done;
        const std::int32_t whole = m_count - kRound;  // last start of a whole round
        const std::int32_t plainEnd = limit < m_streamFrom ? limit : m_streamFrom;
        auto advance = [&] {
            c0 = _mm256_add_epi32(_mm256_mullo_epi32(c0, multipliers), increments);
            c1 = _mm256_add_epi32(_mm256_mullo_epi32(c1, multipliers), increments);
            c2 = _mm256_add_epi32(_mm256_mullo_epi32(c2, multipliers), increments);
            c3 = _mm256_add_epi32(_mm256_mullo_epi32(c3, multipliers), increments);
        };
        for (; done < plainEnd && done <= whole; done += kRound) {
            __m256i* out = reinterpret_cast<__m256i*>(m_values + done);
            _mm256_store_si256(out, Output8(c0));
            _mm256_store_si256(out + 1, Output8(c1));
            _mm256_store_si256(out + 2, Output8(c2));
            _mm256_store_si256(out + 3, Output8(c3));
            advance();
        }
        for (; done < limit && done <= whole; done += kRound) {
            __m256i* out = reinterpret_cast<__m256i*>(m_values + done);
            _mm256_stream_si256(out, Output8(c0));
            _mm256_stream_si256(out + 1, Output8(c1));
            _mm256_stream_si256(out + 2, Output8(c2));
            _mm256_stream_si256(out + 3, Output8(c3));
            advance();
            m_streamed = true;
        }
        if (done < limit) {
            // The last values, fewer than a round.
            alignas(32) std::int32_t rest[kRound];
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest), Output8(c0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest + 8), Output8(c1));
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest + 16), Output8(c2));
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest + 24), Output8(c3));
            std::memcpy(m_values + done, rest,
                        static_cast<std::size_t>(m_count - done) * sizeof(std::int32_t));
            done = m_count;
        }
        m_chains[0] = c0;
        m_chains[1] = c1;
        m_chains[2] = c2;
        m_chains[3] = c3;
        m_done = done;
    }

    void Finish()
    {
        WriteTo(m_count);
        if (m_streamed)
            _mm_sfence();
    }

private:
    std::int32_t* m_values;
    std::int32_t m_count;
    std::int32_t m_streamFrom;
    std::int32_t m_done = 0;
    bool m_streamed = false;
    __m256i m_chains[kChains] = {};
    __m256i m_multipliers = _mm256_setzero_si256();
    __m256i m_increments = _mm256_setzero_si256();
};

// Where a fused kernel's field may start streaming: after the `read` values it uses.
inline std::int32_t StreamFrom(std::int32_t count, std::int32_t read)
{
    return static_cast<std::int64_t>(count) * 4 >= kStreamUnreadBytes ? read : count;
}

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- Film Gain --------------------------------------------------------------------------
// A colour byte with its top bit flipped is c - 128 as a signed byte; a signed saturating
// add of the offset and the flip back give clamp(c + offset, 0, 255) for any offset in
// -128 .. 127. Byte 3 gets an offset of 0 and passes through.

inline unsigned char AddClamped(unsigned char v, std::int32_t offset)
{
    const std::int32_t sum = v + offset;
    return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

void GrainRow(unsigned char* d, const unsigned char* s, const std::int32_t* k, long groupPixels,
              long tail, std::int32_t range)
{
    const std::int32_t half = range >> 1;
    const __m256i lowBits = _mm256_set1_epi32(range - 1);
    const __m256i halves = _mm256_set1_epi32(half);
    const __m256i flip = _mm256_set1_epi8(-128);
    // Each lane's low offset byte into its three colour bytes, zero into byte 3.
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12,
                                            12, -128, 0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128,
                                            12, 12, 12, -128);
    long x = 0;
    for (; x + 8 <= groupPixels; x += 8) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + x));
        const __m256i offsets =
            _mm256_shuffle_epi8(_mm256_sub_epi32(halves, _mm256_and_si256(r, lowBits)), spread);
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x),
                            _mm256_xor_si256(
                                _mm256_adds_epi8(_mm256_xor_si256(pixels, flip), offsets), flip));
    }
    if (x < groupPixels) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k + x));
        const __m128i offsets = _mm_shuffle_epi8(
            _mm_sub_epi32(_mm256_castsi256_si128(halves),
                          _mm_and_si128(r, _mm256_castsi256_si128(lowBits))),
            _mm256_castsi256_si128(spread));
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        const __m128i flip4 = _mm256_castsi256_si128(flip);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x),
                         _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(pixels, flip4), offsets),
                                       flip4));
        x += 4;
    }
    // The tail reads on from the row's last group without moving the index: these are the
    // values the next row starts with.
    for (long i = 0; i < tail; ++i, ++x) {
        const std::int32_t offset = half - k[x] % range;
        for (int c = 0; c < 3; ++c)
            d[4 * x + c] = AddClamped(s[4 * x + c], offset);
        d[4 * x + 3] = s[4 * x + 3];
    }
}

// ---- Splash -----------------------------------------------------------------------------

// Source offsets of eight pixels relative to the source row of the destination row, from the
// eight values at k: lanes 0-3 are group g (column values k[0..3], row values k[1..4]), lanes
// 4-7 group g + 1 (k[2..5] and k[3..6]). With level 0 a source row lies 3 above to 4 below
// the destination row, so its offset is one of eight multiples of the pitch, looked up by a
// permute instead of multiplied.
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
    // Row displacement clamped to the frame: half - ry within -y .. H - 1 - y, i.e. -3 .. 4.
    const __m256i dy = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_sub_epi32(c.halves, ry), c.rowMin), c.rowMax);
    const __m256i rowOffset = _mm256_permutevar8x32_epi32(
        c.rowOffsets, _mm256_add_epi32(dy, _mm256_set1_epi32(3)));
    return _mm256_add_epi32(rowOffset, _mm256_slli_epi32(sx, 2));
}

inline long ClampTo(long v, long last) { return v < 0 ? 0 : v > last ? last : v; }

void SplashRow(unsigned char* d, const unsigned char* srcBits, long y, const KernelFrame& frame,
               const std::int32_t* values, const SplashRowConstants& c)
{
    const long width = frame.width;
    const long groups = width / 4;
    const unsigned char* srcRow = srcBits + static_cast<std::ptrdiff_t>(y) * frame.srcPitch;
    const std::int32_t* k = values + 2 * static_cast<std::ptrdiff_t>(y) * groups;
    __m256i column = _mm256_setr_epi32(4, 5, 6, 7, 8, 9, 10, 11);  // x + half, half = 4
    long g = 0;
    alignas(32) std::int32_t offsets[8];
    for (; g + 2 <= groups; g += 2, k += 4, d += 32) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), SplashOffsets8(k, column, c));
        const __m256i pixels = _mm256_setr_epi32(
            static_cast<int>(Load32(srcRow + offsets[0])), static_cast<int>(Load32(srcRow + offsets[1])),
            static_cast<int>(Load32(srcRow + offsets[2])), static_cast<int>(Load32(srcRow + offsets[3])),
            static_cast<int>(Load32(srcRow + offsets[4])), static_cast<int>(Load32(srcRow + offsets[5])),
            static_cast<int>(Load32(srcRow + offsets[6])), static_cast<int>(Load32(srcRow + offsets[7])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), pixels);
        column = _mm256_add_epi32(column, _mm256_set1_epi32(8));
    }
    if (g < groups) {
        // The last group of an odd count; its load reaches k[7], inside what the row asked for.
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), SplashOffsets8(k, column, c));
        const __m128i pixels = _mm_setr_epi32(
            static_cast<int>(Load32(srcRow + offsets[0])), static_cast<int>(Load32(srcRow + offsets[1])),
            static_cast<int>(Load32(srcRow + offsets[2])), static_cast<int>(Load32(srcRow + offsets[3])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), pixels);
        k += 2;
        d += 16;
    }
    // The row's last W mod 4 pixels read values as one more group would; k stays with the
    // groups, so these are the values the next row's first group starts with.
    const long tail = width % 4;
    for (long i = 0; i < tail; ++i) {
        const long sx = ClampTo(4 * groups + i + 4 - k[i] % 8, width - 1);
        const long sy = ClampTo(y + 4 - k[i + 1] % 8, frame.height - 1);
        std::memcpy(d + 4 * i,
                    srcBits + static_cast<std::ptrdiff_t>(sy) * frame.srcPitch + 4 * sx, 4);
    }
}

}  // namespace

void SolarizeAvx2(const KernelFrame& frame)
{
    const bool stream =
        std::int64_t{4} * frame.width * frame.height >= kStreamFrameBytes;
    const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    bool streamed = false;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch) {
        long x = 0;
        auto pixel = [&](long i) {
            for (int b = 0; b < 3; ++b) {
                const unsigned char v = srcRow[4 * i + b];
                dstRow[4 * i + b] = v < 128 ? v : static_cast<unsigned char>(255 - v);
            }
            dstRow[4 * i + 3] = srcRow[4 * i + 3];
        };
        const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(dstRow) & 31;
        if (stream && misalignment % 4 == 0) {
            // Streaming stores must be aligned: the row's first pixels up to a 32-byte boundary
            // go one by one.
            const long head = static_cast<long>((32 - misalignment) % 32 / 4);
            for (; x < head && x < frame.width; ++x)
                pixel(x);
            for (; x + 8 <= frame.width; x += 8) {
                const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcRow + 4 * x));
                const __m256i high = _mm256_cmpgt_epi8(_mm256_setzero_si256(), p);
                _mm256_stream_si256(reinterpret_cast<__m256i*>(dstRow + 4 * x),
                                    _mm256_xor_si256(p, _mm256_and_si256(high, colourBytes)));
                streamed = true;
            }
        }
        for (; x + 8 <= frame.width; x += 8) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcRow + 4 * x));
            const __m256i high = _mm256_cmpgt_epi8(_mm256_setzero_si256(), p);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dstRow + 4 * x),
                                _mm256_xor_si256(p, _mm256_and_si256(high, colourBytes)));
        }
        for (; x < frame.width; ++x)
            pixel(x);
    }
    if (streamed)
        _mm_sfence();
}

void FillRandom4Avx2(std::int32_t* values, std::int32_t count, std::uint32_t seed)
{
    const bool stream = static_cast<std::int64_t>(count) * 4 >= kStreamFieldBytes;
    FieldWriter writer(values, count, seed, stream ? 0 : count);
    writer.Finish();
}

void FilmGrainAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                   std::uint32_t seed, std::int32_t range)
{
    const long groupPixels = frame.width / 4 * 4;
    const long tail = frame.width % 4;
    const std::int32_t read =
        frame.height > 0 ? static_cast<std::int32_t>(groupPixels * frame.height + tail) : 0;
    FieldWriter writer(values, count, seed, StreamFrom(count, read));
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch) {
        const std::int32_t rowBase = static_cast<std::int32_t>(y * groupPixels);
        writer.WriteTo(rowBase + static_cast<std::int32_t>(groupPixels + tail));
        GrainRow(dstRow, srcRow, values + rowBase, groupPixels, tail, range);
    }
    writer.Finish();
}

bool SplashAvx2Handles(const KernelFrame& frame, std::int32_t range)
{
    // Offsets within 4 rows either way of a row, and 4 * W across it, must fit 32 bits.
    const std::int64_t pitch = frame.srcPitch < 0 ? -std::int64_t{frame.srcPitch} : frame.srcPitch;
    return range == 8 && 4 * pitch + 4 * std::int64_t{frame.width} <= INT32_MAX;
}

void SplashAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                std::uint32_t seed, std::int32_t range)
{
    const long groups = frame.width / 4;
    const std::int32_t rowValues = static_cast<std::int32_t>(2 * groups);
    // Row y's groups read up to value 2 * (y + 1) * (W / 4) + 5, its tail up to + 3.
    auto rowEnd = [&](long y) {
        const std::int64_t end = std::int64_t{rowValues} * (y + 1) + 8;
        return static_cast<std::int32_t>(end < count ? end : count);
    };
    FieldWriter writer(values, count, seed,
                       StreamFrom(count, frame.height > 0 ? rowEnd(frame.height - 1) : 0));
    SplashRowConstants c;
    c.lowBits = _mm256_set1_epi32(range - 1);
    c.halves = _mm256_set1_epi32(range >> 1);
    c.lastColumn = _mm256_set1_epi32(static_cast<int>(frame.width - 1));
    const std::int32_t pitch = static_cast<std::int32_t>(frame.srcPitch);
    c.rowOffsets = _mm256_setr_epi32(-3 * pitch, -2 * pitch, -pitch, 0, pitch, 2 * pitch,
                                     3 * pitch, 4 * pitch);
    unsigned char* dstRow = frame.dst;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch) {
        c.rowMin = _mm256_set1_epi32(static_cast<int>(-y));
        c.rowMax = _mm256_set1_epi32(static_cast<int>(frame.height - 1 - y));
        writer.WriteTo(rowEnd(y));
        SplashRow(dstRow, frame.src, y, frame, values, c);
    }
    writer.Finish();
}
