// The blend of an effect's result with its source: the weight, the scalar definition, the
// SSE2 kernel and the table of kernels by vector level. BlendAvx2.cpp holds the AVX2 kernel.
// Per byte: out = (fx * w + src * (256 - w) + 128) >> 8, with w = round(amount * 256).
#include "blend/Blend.h"

#include "blend/BlendKernels.h"
#include "blend/BlendRule.h"
#include "velEffect/cpu/VectorLevel.h"
#include "velEffect/effects/Kernels.h"

#include <velEffect/SImage.h>

#include <cmath>
#include <cstddef>
#include <emmintrin.h>
#include <iterator>

namespace velBlend {

namespace {

// Eight 16-bit lanes of fx * w + src * (256 - w) + 128, shifted down: every lane stays below
// 2^16, so the unsigned wrap of the 16-bit multiplies and adds is never reached.
inline __m128i Blend8x16(__m128i fx, __m128i src, __m128i weight, __m128i rest, __m128i half)
{
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(fx, weight), _mm_mullo_epi16(src, rest)), half);
    return _mm_srli_epi16(sum, 8);
}

// The SSE4.1 vector level has no kernel of its own: PMOVZXBW would replace one unpack of four, with
// nothing to gain in a pass that memory bounds.
constexpr BlendKernelRow kBlendTable[] = {
    {"scalar", BlendScalar},
    {kVectorLevelNames[kVectorSse2], BlendSse2},
    {kVectorLevelNames[kVectorSse41], BlendSse2},
    {kVectorLevelNames[kVectorAvx2], BlendAvx2},
    // AVX-512 has no blend of its own: a pass that memory bounds, like Solarize, whose 64-byte
    // accesses measured slower than AVX2's.
    {kVectorLevelNames[kVectorAvx512], BlendAvx2},
};
// A new vector level needs its row here too.
static_assert(std::size(kBlendTable) == 1 + kVectorLevelCount, "one row per vector level");

}  // namespace

int BlendWeight(double amount)
{
    if (std::isnan(amount) || amount >= 1.0)
        return kFullWeight;
    if (!(amount > 0.0))
        return 0;
    // amount * 256 is exact, so the half-way cases (1.5 / 256) round up as the rule says.
    return static_cast<int>(std::floor(amount * kFullWeight + 0.5));
}

void BlendScalar(const KernelFrame& frame, int weight)
{
    const std::ptrdiff_t bytes = 4 * static_cast<std::ptrdiff_t>(frame.width);
    for (long y = 0; y < frame.height; ++y)
        BlendRowBytes(DstRow(frame, y), SrcRow(frame, y), 0, bytes, weight);
}

void BlendSse2(const KernelFrame& frame, int weight)
{
    const std::ptrdiff_t bytes = 4 * static_cast<std::ptrdiff_t>(frame.width);
    const std::ptrdiff_t body = bytes / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i rest = _mm_set1_epi16(static_cast<short>(kFullWeight - weight));
    const __m128i half = _mm_set1_epi16(128);
    for (long y = 0; y < frame.height; ++y) {
        unsigned char* d = DstRow(frame, y);
        const unsigned char* s = SrcRow(frame, y);
        for (std::ptrdiff_t i = 0; i < body; i += 16) {
            const __m128i fx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i low =
                Blend8x16(_mm_unpacklo_epi8(fx, zero), _mm_unpacklo_epi8(src, zero), w, rest, half);
            const __m128i high =
                Blend8x16(_mm_unpackhi_epi8(fx, zero), _mm_unpackhi_epi8(src, zero), w, rest, half);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(low, high));
        }
        BlendRowBytes(d, s, body, bytes, weight);
    }
}

int BlendKernelRowCount()
{
    return static_cast<int>(std::size(kBlendTable));
}

const BlendKernelRow& BlendKernelAt(int row)
{
    return kBlendTable[row];
}

BlendKernel ActiveBlendKernel()
{
    return kBlendTable[1 + ActiveVectorLevel()].blend;
}

void BlendWithSource(CSImage& result, CSImage& source, int weight)
{
    if (weight >= kFullWeight)
        return;
    const KernelFrame frame{result.GetBits(), source.GetBits(), result.Width(),
                            result.Height(),  result.Pitch(),   source.Pitch()};
    ActiveBlendKernel()(frame, weight < 0 ? 0 : weight);
}

}  // namespace velBlend
