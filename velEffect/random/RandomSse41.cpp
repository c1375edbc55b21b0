// The four-lane fill for SSE4.1.
// With its real 32-bit multiply. Compiled with SSE4.1 enabled and called only once cpuid has
// said it is there. Random.h for its constant tables only: nothing inline from it is called
// here (see velEffect/effects/Kernels.h).
#include "velEffect/random/Random.h"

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
    return _mm_and_si128(_mm_srli_epi32(states, CRandom::kOutputShift),
                         _mm_set1_epi32(static_cast<int>(CRandom::kOutputMask)));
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
