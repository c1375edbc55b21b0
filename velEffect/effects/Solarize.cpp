// "Solarize": the effect, its scalar kernel and its SSE2 kernel.
// SolarizeAvx2.cpp holds the AVX2 one. Per colour byte v: v < 128 ? v : 255 - v; byte 3 is
// copied.
#include "velEffect/effects/Solarize.h"

#include "velEffect/cpu/KernelTable.h"
#include "velEffect/effects/Kernels.h"
#include "velEffect/effects/SolarizeRule.h"

#include <cstddef>
#include <emmintrin.h>

namespace {

// The bytes whose top bit is set compare below zero as signed bytes; that compare is the
// flip mask, limited to the colour bytes so byte 3 passes through.
inline __m128i Solarize4(__m128i pixels)
{
    const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
    const __m128i high = _mm_cmplt_epi8(pixels, _mm_setzero_si128());
    return _mm_xor_si128(pixels, _mm_and_si128(high, colourBytes));
}

}  // namespace

long CSolarizeEffect::Apply(CSImage* dst, CSImage* src, unsigned int, int, int, int)
{
    ActiveKernels().solarize(KernelFrameOf(dst, src));
    return 0;
}

void SolarizeScalar(const KernelFrame& frame)
{
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch)
        for (long x = 0; x < frame.width; ++x)
            SolarizePixel(dstRow + 4 * static_cast<std::ptrdiff_t>(x),
                          srcRow + 4 * static_cast<std::ptrdiff_t>(x));
}

void SolarizeSse2(const KernelFrame& frame)
{
    const long groups = frame.width / 4;
    const long tail = frame.width % 4;
    unsigned char* dstRow = frame.dst;
    const unsigned char* srcRow = frame.src;
    for (long y = 0; y < frame.height; ++y, dstRow += frame.dstPitch, srcRow += frame.srcPitch) {
        unsigned char* d = dstRow;
        const unsigned char* s = srcRow;
        for (long g = 0; g < groups; ++g, d += 16, s += 16) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Solarize4(pixels));
        }
        if (tail > 0)
            SolarizeScalar(KernelFrame{d, s, tail, 1, frame.dstPitch, frame.srcPitch});
    }
}
