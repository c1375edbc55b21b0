// The generators. The four-lane fill runs four chains that each jump four steps ahead, so
// consecutive multiplies do not wait on each other; it writes the same values, in the same
// order, as repeated NextRandom4 calls.
#include "velEffect/random/Random.h"

#include <cassert>

namespace {

// Lane-wise low 32 bits of a * b. SSE2 multiplies only lanes 0 and 2 into 64-bit products,
// so the odd lanes are shifted down, multiplied the same way and interleaved back.
inline __m128i MulLo32(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i Output4(__m128i state)
{
    return _mm_and_si128(_mm_srli_epi32(state, CRandom::kOutputShift),
                         _mm_set1_epi32(static_cast<int>(CRandom::kOutputMask)));
}

inline __m128i LoadLanes(const std::uint32_t lanes[4])
{
    return _mm_setr_epi32(static_cast<int>(lanes[0]), static_cast<int>(lanes[1]),
                          static_cast<int>(lanes[2]), static_cast<int>(lanes[3]));
}

inline void Store4(std::int32_t* out, __m128i values)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), values);
}

constexpr int kChains = 4;
constexpr CRandom4Jump kJump = MakeRandom4Jump(kChains);

}  // namespace

void CRandom4::SeedRandom4(std::uint32_t seed)
{
    const std::uint32_t lanes[4] = {seed + 1, seed, seed + 1, seed};
    m_state = LoadLanes(lanes);
}

void CRandom4::NextRandom4(std::int32_t* out)
{
    m_state = _mm_add_epi32(MulLo32(m_state, LoadLanes(kMultipliers)), LoadLanes(kIncrements));
    Store4(out, Output4(m_state));
}

void CRandom4::Lanes(std::uint32_t lanes[4]) const
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), m_state);
}

void FillRandom(std::int32_t* values, std::int32_t count, std::uint32_t seed)
{
    CRandom random;
    random.SeedRandom(seed);
    for (std::int32_t i = 0; i < count; ++i)
        values[i] = random.NextRandom();
}

void FillRandom4(std::int32_t* values, std::int32_t count, std::uint32_t seed)
{
    assert(count % 4 == 0);
    const std::int32_t steps = count / 4;

    // Chain j holds the state of step j + 1, then of step j + 1 + 4, and so on.
    CRandom4 first;
    first.SeedRandom4(seed);
    __m128i chains[kChains];
    std::int32_t ignored[4];
    for (__m128i& chain : chains) {
        first.NextRandom4(ignored);
        std::uint32_t lanes[4];
        first.Lanes(lanes);
        chain = LoadLanes(lanes);
    }

    const __m128i multipliers = LoadLanes(kJump.multipliers);
    const __m128i increments = LoadLanes(kJump.increments);
    std::int32_t step = 0;
    for (; step + kChains <= steps; step += kChains) {
        std::int32_t* out = values + 4 * step;
        for (int j = 0; j < kChains; ++j) {
            Store4(out + 4 * j, Output4(chains[j]));
            chains[j] = _mm_add_epi32(MulLo32(chains[j], multipliers), increments);
        }
    }
    // The chains already hold the states of the remaining steps, in order.
    for (int j = 0; step < steps; ++step, ++j)
        Store4(values + 4 * step, Output4(chains[j]));
}
