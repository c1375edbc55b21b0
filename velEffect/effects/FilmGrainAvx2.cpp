// Film Gain for AVX2, fused with the field fill.
// Each value is used while it is still in L1. Compiled with AVX2 enabled and called only once
// cpuid has said it is there. The field is written only inside its count.
#include "velEffect/effects/FilmGrainRule.h"
#include "velEffect/effects/Kernels.h"
#include "velEffect/random/RandomAvx2.h"

#include <immintrin.h>

namespace {

// A colour byte with its top bit flipped is c - 128 as a signed byte; a signed saturating
// add of the offset and the flip back give clamp(c + offset, 0, 255) for any offset in
// -128 .. 127. Byte 3 gets an offset of 0 and passes through.
struct FilmGrainConstants {
    std::int32_t range;
    __m256i lowBits, halves, flip, spread;
    explicit FilmGrainConstants(std::int32_t strengthRange)
        : range(strengthRange), lowBits(_mm256_set1_epi32(strengthRange - 1)),
          halves(_mm256_set1_epi32(strengthRange >> 1)), flip(_mm256_set1_epi8(-128)),
          // Each lane's low offset byte into its three colour bytes, zero into byte 3.
          spread(_mm256_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128, 0,
                                  0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128))
    {
    }
};

inline __m256i FilmGrain8(__m256i pixels, __m256i r, const FilmGrainConstants& c)
{
    const __m256i offsets =
        _mm256_shuffle_epi8(_mm256_sub_epi32(c.halves, _mm256_and_si256(r, c.lowBits)), c.spread);
    return _mm256_xor_si256(_mm256_adds_epi8(_mm256_xor_si256(pixels, c.flip), offsets), c.flip);
}

// n pixels of one row, pixel x taking k[x]. The destination takes plain stores at every size:
// streaming them measured no faster, at 1080p or at 4K.
void FilmGrainPixels(unsigned char* d, const unsigned char* s, const std::int32_t* k, long n,
                     const FilmGrainConstants& constants)
{
    // A local copy stays in registers; the stores below could alias the caller's, as far as
    // the compiler knows.
    const FilmGrainConstants c = constants;
    long x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k + x));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), FilmGrain8(p, r, c));
    }
    for (; x < n; ++x)
        FilmGrainPixel(d + 4 * x, s + 4 * x, k[x], c.range);
}

// Walks the field windows in index order. With P = 4 * (W / 4) pixels of groups per row,
// value i serves group pixel (i mod P) of row i / P and, for i mod P < W mod 4, also the tail
// pixel P + i mod P of the row above: a row's tail reads on from its last group without
// moving the index.
class FilmGrainConsumer {
public:
    FilmGrainConsumer(const KernelFrame& frame, std::int32_t range)
        : m_frame(frame), m_groupPixels(frame.width / 4 * 4), m_tail(frame.width % 4), m_c(range)
    {
    }

    void operator()(const FieldWindow& window)
    {
        while (m_next < window.end) {
            const long run = m_y < m_frame.height
                                 ? Min(m_groupPixels - m_x, window.end - m_next)
                                 : Min(m_x < m_tail ? m_tail - m_x : 0, window.end - m_next);
            if (run == 0)
                return;  // past everything the frame reads
            const std::int32_t* k = window.At(m_next);
            if (m_y < m_frame.height)
                FilmGrainPixels(DstRow(m_frame, m_y) + 4 * m_x, SrcRow(m_frame, m_y) + 4 * m_x, k,
                                run, m_c);
            if (m_y > 0 && m_x < m_tail) {
                unsigned char* d = DstRow(m_frame, m_y - 1);
                const unsigned char* s = SrcRow(m_frame, m_y - 1);
                for (long t = m_x; t < m_tail && t < m_x + run; ++t)
                    FilmGrainPixel(d + 4 * (m_groupPixels + t), s + 4 * (m_groupPixels + t),
                                   k[t - m_x], m_c.range);
            }
            m_next += static_cast<std::int32_t>(run);
            m_x += run;
            if (m_x == m_groupPixels && m_y < m_frame.height) {
                m_x = 0;
                ++m_y;
            }
        }
    }

private:
    static long Min(long a, long b) { return a < b ? a : b; }

    KernelFrame m_frame;
    long m_groupPixels;
    long m_tail;
    FilmGrainConstants m_c;
    std::int32_t m_next = 0;  // the next field index to use
    long m_y = 0;
    long m_x = 0;
};

}  // namespace

void FilmGrainAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                   std::uint32_t seed, std::int32_t range)
{
    if (frame.width < 4) {
        // Every row reads the same first W values: fill, then read the field itself.
        FillRandom4Avx2(values, count, seed);
        const FilmGrainConstants c(range);
        for (long y = 0; y < frame.height; ++y)
            FilmGrainPixels(DstRow(frame, y), SrcRow(frame, y), values, frame.width, c);
        return;
    }
    FilmGrainConsumer consumer(frame, range);
    FillFused(values, count, seed, StreamField(count), consumer);
}
