// The two linear congruential generators behind the random effects: one value per step, or
// four per step with SSE2. Both yield values in 0..32767; they do not give the same sequence.
#pragma once

#include <cstdint>
#include <emmintrin.h>

// One generator, one 32-bit state. Each fill owns its own, so renders on two threads share
// nothing.
class CRandom {
public:
    void SeedRandom(std::uint32_t seed) { m_state = seed; }

    // The seed itself is never returned: the first value comes from the first step.
    std::int32_t NextRandom()
    {
        m_state = m_state * kMultiplier + kIncrement;
        return static_cast<std::int32_t>((m_state >> kOutputShift) & kOutputMask);
    }

    static constexpr std::uint32_t kMultiplier = 214013;
    static constexpr std::uint32_t kIncrement = 2531011;
    // Every generator here, one lane or many, yields state bits 16 and up.
    static constexpr int kOutputShift = 16;
    static constexpr std::uint32_t kOutputMask = 0x7FFF;

private:
    std::uint32_t m_state = 0;
};

// Four independent generators in the lanes of one 128-bit value. Lane 0 runs the same
// recurrence as CRandom but starts from seed + 1; the others have their own constants.
class CRandom4 {
public:
    static constexpr std::uint32_t kMultipliers[4] = {214013, 17405, 214013, 69069};
    static constexpr std::uint32_t kIncrements[4] = {2531011, 10395331, 13737667, 1};

    // Lanes 0 and 2 start at seed + 1 (wrapping), lanes 1 and 3 at seed.
    void SeedRandom4(std::uint32_t seed);
    // Steps every lane once and writes value i = (lane i >> 16) & 0x7FFF to out[i].
    // `out` needs no alignment.
    void NextRandom4(std::int32_t* out);
    // The current lane states, lane 0 first.
    void Lanes(std::uint32_t lanes[4]) const;

private:
    __m128i m_state = _mm_setzero_si128();
};

// n steps of every lane of CRandom4 at once: x -> a^n * x + c * (1 + a + ... + a^(n-1)), per
// lane. The wide fills run several chains that each jump ahead by the steps of the others.
// Meant for constant expressions only: then no code of it is compiled into the files built for
// one instruction set, where the linker could pick that copy for everyone.
struct CRandom4Jump {
    std::uint32_t multipliers[4];
    std::uint32_t increments[4];
};

constexpr CRandom4Jump MakeRandom4Jump(int steps)
{
    CRandom4Jump jump{};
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

// Fills values[0 .. count) from CRandom seeded with `seed`.
void FillRandom(std::int32_t* values, std::int32_t count, std::uint32_t seed);
// Fills values[0 .. count) with the values of count / 4 NextRandom4 steps after
// SeedRandom4(seed), in order; `count` is a multiple of 4.
void FillRandom4(std::int32_t* values, std::int32_t count, std::uint32_t seed);
// The same values as FillRandom4, from the files built for SSE4.1 and AVX2; call them only
// where cpuid has said the vector level is there (velEffect/cpu/KernelTable.cpp chooses).
void FillRandom4Sse41(std::int32_t* values, std::int32_t count, std::uint32_t seed);
void FillRandom4Avx2(std::int32_t* values, std::int32_t count, std::uint32_t seed);
