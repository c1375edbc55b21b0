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

// Four independent chains, so consecutive multiplies do not wait on each other; a round
// writes 32 values, eight steps of every lane.
constexpr int kChains = 4;
constexpr int kRound = 8 * kChains;
constexpr CRandom4Jump kJump = MakeRandom4Jump(kRound / 4);

inline __m256i Output8(__m256i states)
{
    return _mm256_and_si256(_mm256_srli_epi32(states, 16),
                            _mm256_set1_epi32(static_cast<int>(CRandom::kOutputMask)));
}

// Writes the field front to back in rounds on 32-byte boundaries, after a head of up to seven
// values worked out one by one. With `stream` set the stores bypass the cache: for a field
// no kernel reads back from memory (a fused kernel reads the copy it is handed in `stage`).
class FieldWriter {
public:
    FieldWriter(std::int32_t* values, std::int32_t count, std::uint32_t seed, bool stream)
        : m_values(values), m_count(count), m_stream(stream)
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

    std::int32_t Done() const { return m_done; }

    // Writes the next values, at most `limit` of them (a multiple of kRound), to the field
    // and, when `stage` is not null, also to stage[0 ..) (32-byte aligned, room for `limit`).
    // Returns how many were written.
    std::int32_t Next(std::int32_t* stage, std::int32_t limit)
    {
        // In locals for the loop: the stores below may alias members, as far as the compiler
        // knows, and would otherwise send the chains through memory every round.
        __m256i c0 = m_chains[0], c1 = m_chains[1], c2 = m_chains[2], c3 = m_chains[3];
        const __m256i multipliers = m_multipliers, increments = m_increments;
        const std::int32_t first = m_done;
        std::int32_t done = m_done;
        const std::int32_t end = m_count - first < limit ? m_count : first + limit;
        const std::int32_t wholeEnd = first + (end - first) / kRound * kRound;
        for (; done < wholeEnd; done += kRound) {
            const __m256i o0 = Output8(c0), o1 = Output8(c1), o2 = Output8(c2), o3 = Output8(c3);
            __m256i* out = reinterpret_cast<__m256i*>(m_values + done);
            if (m_stream) {
                _mm256_stream_si256(out, o0);
                _mm256_stream_si256(out + 1, o1);
                _mm256_stream_si256(out + 2, o2);
                _mm256_stream_si256(out + 3, o3);
            } else {
                _mm256_store_si256(out, o0);
                _mm256_store_si256(out + 1, o1);
                _mm256_store_si256(out + 2, o2);
                _mm256_store_si256(out + 3, o3);
            }
            if (stage != nullptr) {
                __m256i* copy = reinterpret_cast<__m256i*>(stage + (done - first));
                _mm256_store_si256(copy, o0);
                _mm256_store_si256(copy + 1, o1);
                _mm256_store_si256(copy + 2, o2);
                _mm256_store_si256(copy + 3, o3);
            }
            c0 = _mm256_add_epi32(_mm256_mullo_epi32(c0, multipliers), increments);
            c1 = _mm256_add_epi32(_mm256_mullo_epi32(c1, multipliers), increments);
            c2 = _mm256_add_epi32(_mm256_mullo_epi32(c2, multipliers), increments);
            c3 = _mm256_add_epi32(_mm256_mullo_epi32(c3, multipliers), increments);
        }
        if (done < end) {
            // The field's last values, fewer than a round.
            alignas(32) std::int32_t rest[kRound];
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest), Output8(c0));
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest + 8), Output8(c1));
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest + 16), Output8(c2));
            _mm256_store_si256(reinterpret_cast<__m256i*>(rest + 24), Output8(c3));
            const std::size_t bytes = static_cast<std::size_t>(end - done) * sizeof(std::int32_t);
            std::memcpy(m_values + done, rest, bytes);
            if (stage != nullptr)
                std::memcpy(stage + (done - first), rest, bytes);
            done = end;
        }
        m_chains[0] = c0;
        m_chains[1] = c1;
        m_chains[2] = c2;
        m_chains[3] = c3;
        m_done = done;
        return done - first;
    }

    void Finish()
    {
        while (m_done < m_count)
            Next(nullptr, kRound * 1024);
        if (m_stream)
            _mm_sfence();
    }

private:
    std::int32_t* m_values;
    std::int32_t m_count;
    bool m_stream;
    std::int32_t m_done = 0;
    __m256i m_chains[kChains] = {};
    __m256i m_multipliers = _mm256_setzero_si256();
    __m256i m_increments = _mm256_setzero_si256();
};

// A window on the field for a fused kernel: stage[i - base] holds value i for base <= i < end
// (i >= 0). Each new segment keeps the last kCarry values of the one before, so a group whose
// values straddle two segments still finds them all.
constexpr std::int32_t kCarry = 8;
// 2 KB of values: stays in L1 with its pixels, and keeps the frame that holds the copy below
// the 4 KB from which compilers probe the stack (a call the MSVC-ABI build has no runtime for).
constexpr std::int32_t kSegment = 16 * kRound;

struct FieldWindow {
    const std::int32_t* stage;
    std::int32_t base;
    std::int32_t end;
    const std::int32_t* At(std::int32_t index) const { return stage + (index - base); }
};

// Fills the whole field and hands it to `consumer` window by window, front to back.
template <class Consumer>
void FillFused(std::int32_t* values, std::int32_t count, std::uint32_t seed, bool stream,
               Consumer& consumer)
{
    FieldWriter writer(values, count, seed, stream);
    alignas(32) std::int32_t stage[kCarry + kSegment];
    // The head, already in the field.
    const std::int32_t head = writer.Done();
    std::memcpy(stage + kCarry, values, static_cast<std::size_t>(head) * sizeof(std::int32_t));
    FieldWindow window{stage, -kCarry, head};
    consumer(window);
    while (window.end < count) {
        std::memcpy(stage, window.At(window.end - kCarry), kCarry * sizeof(std::int32_t));
        window.base = window.end - kCarry;
        window.end += writer.Next(stage + kCarry, kSegment);
        consumer(window);
    }
    writer.Finish();
}

// Fields from kStreamFusedFieldBytes on are streamed whole: the fused kernels read their copy.
inline bool StreamField(std::int32_t count)
{
    return static_cast<std::int64_t>(count) * 4 >= kStreamFusedFieldBytes;
}

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline unsigned char* RowOf(unsigned char* bits, long y, long pitch)
{
    return bits + static_cast<std::ptrdiff_t>(y) * pitch;
}

inline const unsigned char* RowOf(const unsigned char* bits, long y, long pitch)
{
    return bits + static_cast<std::ptrdiff_t>(y) * pitch;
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

struct GrainConstants {
    std::int32_t range, half;
    __m256i lowBits, halves, flip, spread;
    explicit GrainConstants(std::int32_t levelRange)
        : range(levelRange), half(levelRange >> 1), lowBits(_mm256_set1_epi32(levelRange - 1)),
          halves(_mm256_set1_epi32(levelRange >> 1)), flip(_mm256_set1_epi8(-128)),
          // Each lane's low offset byte into its three colour bytes, zero into byte 3.
          spread(_mm256_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128,
                                  0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128))
    {
    }
};

inline void GrainPixel(unsigned char* d, const unsigned char* s, std::int32_t r,
                       const GrainConstants& c)
{
    const std::int32_t offset = c.half - r % c.range;
    d[0] = AddClamped(s[0], offset);
    d[1] = AddClamped(s[1], offset);
    d[2] = AddClamped(s[2], offset);
    d[3] = s[3];
}

inline __m256i Grain8(__m256i pixels, __m256i r, const GrainConstants& c)
{
    const __m256i offsets =
        _mm256_shuffle_epi8(_mm256_sub_epi32(c.halves, _mm256_and_si256(r, c.lowBits)), c.spread);
    return _mm256_xor_si256(_mm256_adds_epi8(_mm256_xor_si256(pixels, c.flip), offsets), c.flip);
}

// n pixels of one row, pixel x taking k[x]. The destination takes plain stores at every size:
// streaming them measured no faster, at 1080p or at 4K.
void GrainPixels(unsigned char* d, const unsigned char* s, const std::int32_t* k, long n,
                 const GrainConstants& constants)
{
    // A local copy stays in registers; the stores below could alias the caller's, as far as
    // the compiler knows.
    const GrainConstants c = constants;
    long x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + x));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), Grain8(p, r, c));
    }
    for (; x < n; ++x)
        GrainPixel(d + 4 * x, s + 4 * x, k[x], c);
}

// Walks the field windows in index order. With P = 4 * (W / 4) pixels of groups per row,
// value i serves group pixel (i mod P) of row i / P and, for i mod P < W mod 4, also the tail
// pixel P + i mod P of the row above: a row's tail reads on from its last group without
// moving the index.
class GrainConsumer {
public:
    GrainConsumer(const KernelFrame& frame, std::int32_t range)
        : m_frame(frame), m_groupPixels(frame.width / 4 * 4), m_tail(frame.width % 4), m_c(range)
    {
    }

    void operator()(const FieldWindow& window)
    {
        while (m_next < window.end) {
            const long run = m_y < m_frame.height
                                 ? Min(m_groupPixels - m_x, window.end - m_next)
                                 : Min(m_x < m_tail ? m_tail - m_x : 0, window.end - m_next);
            if (run == 0)
                return;  // past everything the frame reads
            const std::int32_t* k = window.At(m_next);
            if (m_y < m_frame.height)
                GrainPixels(RowOf(m_frame.dst, m_y, m_frame.dstPitch) + 4 * m_x,
                            RowOf(m_frame.src, m_y, m_frame.srcPitch) + 4 * m_x, k, run, m_c);
            if (m_y > 0 && m_x < m_tail) {
                unsigned char* d = RowOf(m_frame.dst, m_y - 1, m_frame.dstPitch);
                const unsigned char* s = RowOf(m_frame.src, m_y - 1, m_frame.srcPitch);
                for (long t = m_x; t < m_tail && t < m_x + run; ++t)
                    GrainPixel(d + 4 * (m_groupPixels + t), s + 4 * (m_groupPixels + t),
                               k[t - m_x], m_c);
            }
            m_next += static_cast<std::int32_t>(run);
            m_x += run;
            if (m_x == m_groupPixels && m_y < m_frame.height) {
                m_x = 0;
                ++m_y;
            }
        }
    }

private:
    static long Min(long a, long b) { return a < b ? a : b; }

    KernelFrame m_frame;
    long m_groupPixels;
    long m_tail;
    GrainConstants m_c;
    std::int32_t m_next = 0;  // the next field index to use
    long m_y = 0;
    long m_x = 0;
};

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

// The four source pixels at srcRow + offsets, read one by one: on the processors we measured a
// gather instruction is slower than four loads.
inline __m128i Gather4(const unsigned char* srcRow, __m128i offsets)
{
    __m128i pixels = _mm_cvtsi32_si128(static_cast<int>(Load32(srcRow + _mm_cvtsi128_si32(offsets))));
    pixels = _mm_insert_epi32(pixels, static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 1))), 1);
    pixels = _mm_insert_epi32(pixels, static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 2))), 2);
    return _mm_insert_epi32(pixels, static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 3))), 3);
}

inline long ClampTo(long v, long last) { return v < 0 ? 0 : v > last ? last : v; }

// The row's last W mod 4 pixels read values as one more group would, from k on; k stays with
// the groups, so these are the values the next row's first group starts with.
void SplashTail(unsigned char* d, long y, const KernelFrame& frame, const std::int32_t* k)
{
    const long groupPixels = frame.width / 4 * 4;
    for (long i = 0; i < frame.width % 4; ++i) {
        const long sx = ClampTo(groupPixels + i + 4 - k[i] % 8, frame.width - 1);
        const long sy = ClampTo(y + 4 - k[i + 1] % 8, frame.height - 1);
        std::memcpy(d + 4 * (groupPixels + i),
                    RowOf(frame.src, sy, frame.srcPitch) + 4 * sx, 4);
    }
}

// Walks the windows group by group: group n = y * (W / 4) + g reads values 2n .. 2n + 7 (two
// groups at once use them all; a lone last group loads them too), and a row's tail the four
// after its last group.
class SplashConsumer {
public:
    SplashConsumer(const KernelFrame& frame, std::int32_t range)
        : m_frame(frame), m_groups(frame.width / 4)
    {
        m_c.lowBits = _mm256_set1_epi32(range - 1);
        m_c.halves = _mm256_set1_epi32(range >> 1);
        m_c.lastColumn = _mm256_set1_epi32(static_cast<int>(frame.width - 1));
        const std::int32_t pitch = static_cast<std::int32_t>(frame.srcPitch);
        m_c.rowOffsets = _mm256_setr_epi32(-3 * pitch, -2 * pitch, -pitch, 0, pitch, 2 * pitch,
                                           3 * pitch, 4 * pitch);
        StartRow();
    }

    void operator()(const FieldWindow& window)
    {
        // Locals for the loop (see GrainPixels), written back when the window runs out.
        const long tail = m_frame.width % 4;
        const long groups = m_groups;
        const std::int32_t end = window.end;
        SplashRowConstants c = m_c;
        long y = m_y, g = m_g;
        std::int32_t n = m_n;
        while (y < m_frame.height) {
            unsigned char* d = RowOf(m_frame.dst, y, m_frame.dstPitch);
            const unsigned char* srcRow = RowOf(m_frame.src, y, m_frame.srcPitch);
            for (; g < groups; n += 2, g += 2) {
                if (2 * n + 8 > end) {
                    Save(y, g, n, c);
                    return;
                }
                const __m256i column = _mm256_add_epi32(
                    _mm256_set1_epi32(static_cast<int>(4 * g)),
                    _mm256_setr_epi32(4, 5, 6, 7, 8, 9, 10, 11));  // x + half, half = 4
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
                SplashTail(d, y, m_frame, window.At(2 * n));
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
    FieldWriter writer(values, count, seed,
                       static_cast<std::int64_t>(count) * 4 >= kStreamFieldBytes);
    writer.Finish();
}

void FilmGrainAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                   std::uint32_t seed, std::int32_t range)
{
    if (frame.width < 4) {
        // Every row reads the same first W values: fill, then read the field itself.
        FillRandom4Avx2(values, count, seed);
        const GrainConstants c(range);
        for (long y = 0; y < frame.height; ++y)
            GrainPixels(RowOf(frame.dst, y, frame.dstPitch), RowOf(frame.src, y, frame.srcPitch),
                        values, frame.width, c);
        return;
    }
    GrainConsumer consumer(frame, range);
    FillFused(values, count, seed, StreamField(count), consumer);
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

void SplashAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                std::uint32_t seed, std::int32_t range)
{
    if (frame.width < 4) {
        // No groups: every row's tail reads values 0 .. 3.
        FillRandom4Avx2(values, count, seed);
        for (long y = 0; y < frame.height; ++y)
            SplashTail(RowOf(frame.dst, y, frame.dstPitch), y, frame, values);
        return;
    }
    SplashConsumer consumer(frame, range);
    FillFused(values, count, seed, StreamField(count), consumer);
}
