// Solarize for AVX2: eight pixels a step, with streaming stores once the frame is large.
// Compiled with AVX2 enabled and called only once cpuid has said it is there.
#include "velEffect/effects/Kernels.h"
#include "velEffect/effects/SolarizeRule.h"

#include <cstdint>
#include <immintrin.h>

namespace {

// Destination sizes from which the stores stream past the cache.
constexpr std::int64_t kStreamFrameBytes = std::int64_t{24} << 20;

// As the SSE2 kernel: the bytes whose top bit is set compare below zero as signed bytes, and
// that mask, limited to the colour bytes, flips them.
inline __m256i Solarize8(const unsigned char* src)
{
    const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i high = _mm256_cmpgt_epi8(_mm256_setzero_si256(), p);
    return _mm256_xor_si256(p, _mm256_and_si256(high, colourBytes));
}

}  // namespace

void SolarizeAvx2(const KernelFrame& frame)
{
    const bool stream = std::int64_t{4} * frame.width * frame.height >= kStreamFrameBytes;
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    bool streamed = false;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch) {
        long x = 0;
        const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(dstRow) & 31;
        if (stream && misalignment % 4 == 0) {
            // Streaming stores must be aligned: the row's first pixels up to a 32-byte boundary
            // go one by one.
            const long head = static_cast<long>((32 - misalignment) % 32 / 4);
            for (; x < head && x < frame.width; ++x)
                SolarizePixel(dstRow + 4 * x, srcRow + 4 * x);
            for (; x + 8 <= frame.width; x += 8) {
                _mm256_stream_si256(reinterpret_cast<__m256i*>(dstRow + 4 * x),
                                    Solarize8(srcRow + 4 * x));
                streamed = true;
            }
        }
        for (; x + 8 <= frame.width; x += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dstRow + 4 * x),
                                Solarize8(srcRow + 4 * x));
        for (; x < frame.width; ++x)
            SolarizePixel(dstRow + 4 * x, srcRow + 4 * x);
    }
    if (streamed)
        _mm_sfence();
}
