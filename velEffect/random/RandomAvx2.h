// The AVX2 field writer, and the windows through which the fused kernels read the field.
// The four-lane generator eight values to a register, written front to back. Only for files
// compiled for AVX2 (its intrinsics need it); internal linkage, so each such file keeps its own
// copy (see velEffect/effects/Kernels.h).
#pragma once

// For its constant tables only: nothing inline from it is called here.
#include "velEffect/random/Random.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace {

// Field sizes from which FillRandom4Avx2 streams its values past the cache: below it the field
// still fits in cache with the frames, and the kernel that reads it next finds it there.
constexpr std::int64_t kStreamFieldBytes = std::int64_t{24} << 20;
// The fused kernels read the values from a copy in L1 and never from the field, which is only
// written for whoever looks at it after the render; from this size on it is streamed.
constexpr std::int64_t kStreamFusedFieldBytes = std::int64_t{1} << 20;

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
    return static_cast<std::int32_t>((state >> CRandom::kOutputShift) & CRandom::kOutputMask);
}

// Values [from, to) with plain arithmetic, lane by lane: for tiny fields and the head.
inline void FillPlain(std::int32_t* values, std::int32_t from, std::int32_t to, std::uint32_t seed)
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
    return _mm256_and_si256(_mm256_srli_epi32(states, CRandom::kOutputShift),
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

}  // namespace
