// The blend for AVX2: eight pixels a step, as the SSE2 kernel does four.
// Compiled with AVX2 enabled and called only once cpuid has said it is there.
#include "blend/Blend.h"
#include "blend/BlendKernels.h"
#include "blend/BlendRule.h"
#include "velEffect/effects/Kernels.h"

#include <cstddef>
#include <immintrin.h>

namespace {

// Unpacking and packing work within each 128-bit half, so the pixels come back in order.
inline __m256i Blend16x16(__m256i fx, __m256i src, __m256i weight, __m256i rest, __m256i half)
{
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(fx, weight), _mm256_mullo_epi16(src, rest)), half);
    return _mm256_srli_epi16(sum, 8);
}

}  // namespace

void velBlend::BlendAvx2(const KernelFrame& frame, int weight)
{
    const std::ptrdiff_t bytes = 4 * static_cast<std::ptrdiff_t>(frame.width);
    const std::ptrdiff_t body = bytes / 32 * 32;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w = _mm256_set1_epi16(static_cast<short>(weight));
    const __m256i rest = _mm256_set1_epi16(static_cast<short>(kFullWeight - weight));
    const __m256i half = _mm256_set1_epi16(128);
    for (long y = 0; y < frame.height; ++y) {
        unsigned char* d = DstRow(frame, y);
        const unsigned char* s = SrcRow(frame, y);
        for (std::ptrdiff_t i = 0; i < body; i += 32) {
            const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
            const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
            const __m256i low = Blend16x16(_mm256_unpacklo_epi8(fx, zero),
                                           _mm256_unpacklo_epi8(src, zero), w, rest, half);
            const __m256i high = Blend16x16(_mm256_unpackhi_epi8(fx, zero),
                                            _mm256_unpackhi_epi8(src, zero), w, rest, half);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_packus_epi16(low, high));
        }
        BlendRowBytes(d, s, body, bytes, weight);
    }
}
