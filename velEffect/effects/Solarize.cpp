// "Solarize": per colour byte v, v < 128 ? v : 255 - v; byte 3 is copied.
// Memory rule for both kernels: nothing is read or written past 4 * width bytes of a row.
#include "velEffect/effects/Solarize.h"

#include "velEffect/Module.h"
#include "velEffect/cpu/VectorLevel.h"
#include "velEffect/effects/WideKernels.h"

#include <cstddef>
#include <emmintrin.h>

namespace {

// 255 - v is the complement of v, so a byte of 128 or more is flipped and others kept.
inline unsigned char SolarizeChannel(unsigned char v)
{
    return v < 128 ? v : static_cast<unsigned char>(255 - v);
}

inline void SolarizePixel(unsigned char* dst, const unsigned char* src)
{
    dst[0] = SolarizeChannel(src[0]);
    dst[1] = SolarizeChannel(src[1]);
    dst[2] = SolarizeChannel(src[2]);
    dst[3] = src[3];
}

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
    if (g_useVector && ActiveVectorLevel() >= kVectorAvx2)
        SolarizeAvx2(KernelFrame{dst->GetBits(), src->GetBits(), src->Width(), src->Height(),
                                 dst->Pitch(), src->Pitch()});
    else if (g_useVector)
        SolarizeVector(dst, src);
    else
        SolarizeScalar(dst->GetBits(), src->GetBits(), dst->Width(), dst->Height(), dst->Pitch(),
                       src->Pitch());
    return 0;
}

long SolarizeScalar(unsigned char* dstBits, const unsigned char* srcBits, long width, long height,
                    long dstPitch, long srcPitch)
{
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x)
            SolarizePixel(dstBits + 4 * static_cast<std::ptrdiff_t>(x),
                          srcBits + 4 * static_cast<std::ptrdiff_t>(x));
        dstBits += dstPitch;
        srcBits += srcPitch;
    }
    return 0;
}

void SolarizeVector(CSImage* dst, CSImage* src)
{
    const long width = src->Width();
    const long height = src->Height();
    const long srcPitch = src->Pitch();
    const long dstPitch = dst->Pitch();
    const long groups = width / 4;
    const long tail = width % 4;
    unsigned char* dstRow = dst->GetBits();
    const unsigned char* srcRow = src->GetBits();

    for (long y = 0; y < height; ++y) {
        unsigned char* d = dstRow;
        const unsigned char* s = srcRow;
        for (long g = 0; g < groups; ++g, d += 16, s += 16) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Solarize4(pixels));
        }
        if (tail > 0)
            SolarizeScalar(d, s, tail, 1, dstPitch, srcPitch);
        dstRow += dstPitch;
        srcRow += srcPitch;
    }
}
