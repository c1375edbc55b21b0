// SSE4.1 kernels, where the level pays: the fill with a real 32-bit multiply, Film Gain with a
// byte shuffle and saturating byte adds, Splash with its source offsets formed in registers.
// Compiled with SSE4.1 enabled and called only once cpuid has said it is there.
// Memory rule: as for the SSE2 kernels.
#include "velEffect/effects/WideKernels.h"

// For its constant tables only: nothing inline from it is called here (see WideKernels.h).
#include "velEffect/random/Random.h"

#include <cstddef>
#include <cstring>
#include <smmintrin.h>

namespace {

// Four chains, each a whole step of the four lanes, jumping four steps at a time.
constexpr int kChains = 4;
constexpr CRandom4Jump kJump = MakeRandom4Jump(kChains);
constexpr CRandom4Jump kStep = MakeRandom4Jump(1);

inline __m128i Load4(const std::uint32_t lanes[4])
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

inline __m128i Output4(__m128i states)
{
    return _mm_and_si128(_mm_srli_epi32(states, 16),
                         _mm_set1_epi32(static_cast<int>(CRandom::kOutputMask)));
}

inline unsigned char AddClamped(unsigned char v, std::int32_t offset)
{
    const std::int32_t sum = v + offset;
    return static_cast<unsigned char>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

inline long ClampTo(long v, long last) { return v < 0 ? 0 : v > last ? last : v; }

inline std::uint32_t Load32(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void FillRandom4Sse41(std::int32_t* values, std::int32_t count, std::uint32_t seed)
{
    const std::int32_t steps = count / 4;
    const std::uint32_t seeded[4] = {seed + 1, seed, seed + 1, seed};
    const __m128i step = Load4(kStep.multipliers), stepIncrements = Load4(kStep.increments);
    // Chain j starts at the state of step j + 1.
    __m128i c0 = _mm_add_epi32(_mm_mullo_epi32(Load4(seeded), step), stepIncrements);
    __m128i c1 = _mm_add_epi32(_mm_mullo_epi32(c0, step), stepIncrements);
    __m128i c2 = _mm_add_epi32(_mm_mullo_epi32(c1, step), stepIncrements);
    __m128i c3 = _mm_add_epi32(_mm_mullo_epi32(c2, step), stepIncrements);
    const __m128i multipliers = Load4(kJump.multipliers), increments = Load4(kJump.increments);
    std::int32_t s = 0;
    for (; s + kChains <= steps; s += kChains) {
        __m128i* out = reinterpret_cast<__m128i*>(values + 4 * s);
        _mm_storeu_si128(out, Output4(c0));
        _mm_storeu_si128(out + 1, Output4(c1));
        _mm_storeu_si128(out + 2, Output4(c2));
        _mm_storeu_si128(out + 3, Output4(c3));
        c0 = _mm_add_epi32(_mm_mullo_epi32(c0, multipliers), increments);
        c1 = _mm_add_epi32(_mm_mullo_epi32(c1, multipliers), increments);
        c2 = _mm_add_epi32(_mm_mullo_epi32(c2, multipliers), increments);
        c3 = _mm_add_epi32(_mm_mullo_epi32(c3, multipliers), increments);
    }
    // The chains already hold the states of the remaining steps, in order.
    const __m128i rest[kChains] = {c0, c1, c2, c3};
    for (int j = 0; s < steps; ++s, ++j)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4 * s), Output4(rest[j]));
}

void FilmGrainSse41(const KernelFrame& frame, const std::int32_t* values, std::int32_t range)
{
    // A colour byte with its top bit flipped is c - 128 as a signed byte; a signed saturating
    // add of the offset and the flip back give clamp(c + offset, 0, 255). Byte 3 gets 0.
    const std::int32_t half = range >> 1;
    const __m128i lowBits = _mm_set1_epi32(range - 1);
    const __m128i halves = _mm_set1_epi32(half);
    const __m128i flip = _mm_set1_epi8(-128);
    const __m128i spread =
        _mm_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128);
    const long groups = frame.width / 4;
    const long tail = frame.width % 4;
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    const std::int32_t* k = values;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch) {
        unsigned char* d = dstRow;
        const unsigned char* s = srcRow;
        for (long g = 0; g < groups; ++g, d += 16, s += 16, k += 4) {
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k));
            const __m128i offsets =
                _mm_shuffle_epi8(_mm_sub_epi32(halves, _mm_and_si128(r, lowBits)), spread);
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                             _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(p, flip), offsets), flip));
        }
        // The tail reads on from k without moving it: the next row starts on these values.
        for (long i = 0; i < tail; ++i) {
            const std::int32_t offset = half - k[i] % range;
            for (int c = 0; c < 3; ++c)
                d[4 * i + c] = AddClamped(s[4 * i + c], offset);
            d[4 * i + 3] = s[4 * i + 3];
        }
    }
}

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
        const unsigned char* srcRow = frame.src + static_cast<std::ptrdiff_t>(y) * frame.srcPitch;
        // The source row as a displacement from this row: half - ry within -y .. H - 1 - y.
        const __m128i rowMin = _mm_set1_epi32(static_cast<int>(-y));
        const __m128i rowMax = _mm_set1_epi32(static_cast<int>(frame.height - 1 - y));
        __m128i column = _mm_setr_epi32(half, half + 1, half + 2, half + 3);  // x + half
        unsigned char* d = dstRow;
        for (long g = 0; g < groups; ++g, d += 16, k += 2) {
            const __m128i rx = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k)), lowBits);
            const __m128i ry =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k + 1)), lowBits);
            const __m128i sx = _mm_min_epi32(
                _mm_max_epi32(_mm_sub_epi32(column, rx), _mm_setzero_si128()), lastColumn);
            const __m128i dy = _mm_min_epi32(_mm_max_epi32(_mm_sub_epi32(halves, ry), rowMin), rowMax);
            const __m128i offsets = _mm_add_epi32(_mm_mullo_epi32(dy, pitch), _mm_slli_epi32(sx, 2));
            __m128i pixels = _mm_cvtsi32_si128(
                static_cast<int>(Load32(srcRow + _mm_cvtsi128_si32(offsets))));
            pixels = _mm_insert_epi32(
                pixels, static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 1))), 1);
            pixels = _mm_insert_epi32(
                pixels, static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 2))), 2);
            pixels = _mm_insert_epi32(
                pixels, static_cast<int>(Load32(srcRow + _mm_extract_epi32(offsets, 3))), 3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), pixels);
            column = _mm_add_epi32(column, _mm_set1_epi32(4));
        }
        // The row's last W mod 4 pixels read values as one more group would; k stays with the
        // groups, so the next row's first group starts on the same values.
        for (long i = 0; i < tail; ++i) {
            const long sx = ClampTo(4 * groups + i + half - k[i] % range, frame.width - 1);
            const long sy = ClampTo(y + half - k[i + 1] % range, frame.height - 1);
            std::memcpy(d + 4 * i,
                        frame.src + static_cast<std::ptrdiff_t>(sy) * frame.srcPitch + 4 * sx, 4);
        }
    }
}
