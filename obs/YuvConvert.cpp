// 8-bit YUV to four-byte pixels and back. Each row is first spread into one luma and one
// chroma value per pixel, so that the arithmetic runs over plain arrays the compiler turns
// into vector code (this file is built with -O3); the row bands run on several threads.
#include "YuvConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <emmintrin.h>
#include <sched.h>

namespace velObs {

namespace {

// Fraction bits of the fixed-point coefficients: the largest factor (about 2.1) times 2^13
// fits a signed 16-bit value, and 1 / 2^13 of a factor moves a result by at most 0.1 level.
constexpr int kFraction = 13;
// Rows a thread takes at least; below that a thread costs more than it saves.
constexpr std::uint32_t kRowsPerThread = 64;
constexpr unsigned kMostThreads = 8;

// Pixels are read and written as 32-bit words; the type says they alias the byte buffers.
typedef std::uint32_t __attribute__((may_alias)) PixelWord;

enum class Kind { kPlanar, kSemiPlanar, kPacked };

// Where a format keeps its samples. For packed formats, byte offsets of Y (of the even
// pixel), U and V within the four bytes two pixels share.
struct Layout {
    Kind kind;
    int shiftX;  // chroma samples cover 1 << shiftX columns
    int shiftY;  // and 1 << shiftY rows
    int y, u, v;
};

bool LayoutOf(video_format format, Layout& layout)
{
    switch (format) {
    case VIDEO_FORMAT_I420:
        layout = {Kind::kPlanar, 1, 1, 0, 0, 0};
        return true;
    case VIDEO_FORMAT_I422:
        layout = {Kind::kPlanar, 1, 0, 0, 0, 0};
        return true;
    case VIDEO_FORMAT_I444:
        layout = {Kind::kPlanar, 0, 0, 0, 0, 0};
        return true;
    case VIDEO_FORMAT_NV12:
        layout = {Kind::kSemiPlanar, 1, 1, 0, 0, 0};
        return true;
    case VIDEO_FORMAT_YUY2:
        layout = {Kind::kPacked, 1, 0, 0, 1, 3};
        return true;
    case VIDEO_FORMAT_YVYU:
        layout = {Kind::kPacked, 1, 0, 0, 3, 1};
        return true;
    case VIDEO_FORMAT_UYVY:
        layout = {Kind::kPacked, 1, 0, 1, 0, 2};
        return true;
    default:
        return false;
    }
}

// A factor as 16 bits; a matrix no colour space has (a factor beyond 4) saturates.
std::int16_t Factor(double scaled)
{
    return std::int16_t(std::clamp(std::lround(scaled), -32768L, 32767L));
}

inline std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

// The processors this process may run on (fewer than the machine's under taskset or a
// container's limit), counted once.
unsigned UsableCpus()
{
    static const unsigned count = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            return unsigned(std::max(1, CPU_COUNT(&set)));
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return count;
}

// Runs fn(first, end) over bands of `units` (rows or row pairs), on this thread and up to
// kMostThreads - 1 others.
template <class Fn>
void ForBands(std::uint32_t units, std::uint32_t rowsPerUnit, Fn fn)
{
    const unsigned cpus = UsableCpus();
    const std::uint32_t byRows = units * rowsPerUnit / kRowsPerThread;
    const unsigned threads = static_cast<unsigned>(
        std::max<std::uint32_t>(1, std::min<std::uint32_t>(byRows, std::min(cpus, kMostThreads))));
    if (threads == 1) {
        fn(0u, units);
        return;
    }
    // What a band throws (out of memory for its row buffers) is thrown here once all have
    // ended: an exception must not leave a thread of OBS's process.
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto guarded = [&](std::uint32_t first, std::uint32_t end) {
        try {
            fn(first, end);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    const std::uint32_t step = (units + threads - 1) / threads;
    // A band whose thread cannot be started (no memory, a limit on threads) runs here after
    // this thread's own.
    std::uint32_t leftFirst = units, leftEnd = units;
    for (unsigned t = 1; t < threads; ++t) {
        const std::uint32_t first = std::min(units, t * step);
        const std::uint32_t end = std::min(units, first + step);
        if (first >= end)
            continue;
        try {
            workers.emplace_back(guarded, first, end);
        } catch (...) {
            leftFirst = first;
            leftEnd = units;
            break;
        }
    }
    guarded(0u, std::min(units, step));
    if (leftFirst < leftEnd)
        guarded(leftFirst, leftEnd);
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

// One row's samples, one per pixel: luma, and the chroma of the sample covering the pixel.
struct RowSamples {
    explicit RowSamples(std::uint32_t width) : y(width + 1), u(width + 1), v(width + 1) {}
    std::vector<std::uint8_t> y, u, v;
};

// NV12's chroma row (U, V pairs, one pair per two pixels) as one U and one V per pixel:
// sixteen pixels per step (SSE2), then one by one. Reads the (width + 1) / 2 pairs only.
void SpreadInterleavedChroma(const std::uint8_t* uv, std::uint32_t width, std::uint8_t* u,
                             std::uint8_t* v)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    std::uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x));
        const __m128i us = _mm_packus_epi16(_mm_and_si128(pairs, low), _mm_setzero_si128());
        const __m128i vs = _mm_packus_epi16(_mm_srli_epi16(pairs, 8), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x), _mm_unpacklo_epi8(us, us));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x), _mm_unpacklo_epi8(vs, vs));
    }
    for (; x < width; ++x) {
        u[x] = uv[(x >> 1) * 2];
        v[x] = uv[(x >> 1) * 2 + 1];
    }
}

// `count` U and V samples into NV12's chroma row of pairs: sixteen pairs per step (SSE2),
// then one by one.
void InterleaveChroma(const std::uint8_t* u, const std::uint8_t* v, std::uint32_t count,
                      std::uint8_t* uv)
{
    std::uint32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * x), _mm_unpacklo_epi8(us, vs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * x + 16), _mm_unpackhi_epi8(us, vs));
    }
    for (; x < count; ++x) {
        uv[2 * x] = u[x];
        uv[2 * x + 1] = v[x];
    }
}

void SpreadRow(const obs_source_frame& frame, const Layout& layout, std::uint32_t row,
               RowSamples& out)
{
    const std::uint32_t width = frame.width;
    const std::uint32_t chromaRow = row >> layout.shiftY;
    std::uint8_t* y = out.y.data();
    std::uint8_t* u = out.u.data();
    std::uint8_t* v = out.v.data();
    switch (layout.kind) {
    case Kind::kPlanar: {
        const std::uint8_t* ys = frame.data[0] + std::size_t(row) * frame.linesize[0];
        const std::uint8_t* us = frame.data[1] + std::size_t(chromaRow) * frame.linesize[1];
        const std::uint8_t* vs = frame.data[2] + std::size_t(chromaRow) * frame.linesize[2];
        std::memcpy(y, ys, width);
        if (layout.shiftX == 0) {
            std::memcpy(u, us, width);
            std::memcpy(v, vs, width);
        } else {
            for (std::uint32_t i = 0; i < (width + 1) / 2; ++i) {
                u[2 * i] = u[2 * i + 1] = us[i];
                v[2 * i] = v[2 * i + 1] = vs[i];
            }
        }
        break;
    }
    case Kind::kSemiPlanar: {
        const std::uint8_t* ys = frame.data[0] + std::size_t(row) * frame.linesize[0];
        const std::uint8_t* uv = frame.data[1] + std::size_t(chromaRow) * frame.linesize[1];
        std::memcpy(y, ys, width);
        SpreadInterleavedChroma(uv, width, u, v);
        break;
    }
    case Kind::kPacked: {
        const std::uint8_t* s = frame.data[0] + std::size_t(row) * frame.linesize[0];
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* pair = s + (x >> 1) * 4;
            y[x] = pair[layout.y + 2 * (x & 1)];
            u[x] = pair[layout.u];
            v[x] = pair[layout.v];
        }
        break;
    }
    }
}

// The colour channel `i` of pixels whose samples are y, u, v (8 lanes of 16 bits each):
// c.toRgb[i] . (y, u, v) + offset, shifted down, as 8 signed 16-bit lanes (saturated).
//   value = (cy * y + cu * u + cv * v + offset) >> kFraction
inline __m128i Channel_8x16(const YuvCoefficients& c, int i, __m128i y, __m128i u, __m128i v)
{
    const __m128i yu = _mm_set1_epi32(int(std::uint16_t(c.toRgb[i][0])) |
                                      int(std::uint32_t(std::uint16_t(c.toRgb[i][1])) << 16));
    const __m128i vz = _mm_set1_epi32(int(std::uint16_t(c.toRgb[i][2])));
    const __m128i offset = _mm_set1_epi32(c.toRgbOffset[i]);
    const __m128i zero = _mm_setzero_si128();
    // pmaddwd on (y, u) pairs and (v, 0) pairs: two products summed per 32-bit lane.
    __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y, u), yu),
                                _mm_madd_epi16(_mm_unpacklo_epi16(v, zero), vz));
    __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y, u), yu),
                                 _mm_madd_epi16(_mm_unpackhi_epi16(v, zero), vz));
    low = _mm_srai_epi32(_mm_add_epi32(low, offset), kFraction);
    high = _mm_srai_epi32(_mm_add_epi32(high, offset), kFraction);
    return _mm_packs_epi32(low, high);
}

inline __m128i Clamped_8x16(__m128i v, __m128i low, __m128i high)
{
    return _mm_min_epi16(_mm_max_epi16(v, low), high);
}

// One pixel of PixelsFromSamples, for the row's tail: the same rule in scalar form.
inline std::uint32_t PixelFromSample(const YuvCoefficients& c, int y, int u, int v)
{
    y = Clamp(y, c.low[0], c.high[0]);
    u = Clamp(u, c.low[1], c.high[1]);
    v = Clamp(v, c.low[2], c.high[2]);
    std::uint32_t pixel = 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        const std::int32_t value =
            (c.toRgb[i][0] * y + c.toRgb[i][1] * u + c.toRgb[i][2] * v + c.toRgbOffset[i]) >>
            kFraction;
        pixel |= std::uint32_t(Clamp(value, 0, 255)) << (8 * i);
    }
    return pixel;
}

// One row of samples to pixels, R, G, B, 255 as one 32-bit word each (little-endian): eight
// pixels per step (SSE2), the last width mod 8 through PixelFromSample. Reads and writes
// nothing past the row's width.
void PixelsFromSamples(const YuvCoefficients& c, RowSamples& s, std::uint32_t width, PixelWord* out)
{
    const std::uint8_t* ys = s.y.data();
    const std::uint8_t* us = s.u.data();
    const std::uint8_t* vs = s.v.data();
    const __m128i zero = _mm_setzero_si128();
    const __m128i low[3] = {_mm_set1_epi16(std::int16_t(c.low[0])),
                            _mm_set1_epi16(std::int16_t(c.low[1])),
                            _mm_set1_epi16(std::int16_t(c.low[2]))};
    const __m128i high[3] = {_mm_set1_epi16(std::int16_t(c.high[0])),
                             _mm_set1_epi16(std::int16_t(c.high[1])),
                             _mm_set1_epi16(std::int16_t(c.high[2]))};
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i y = Clamped_8x16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ys + x)), zero),
            low[0], high[0]);
        const __m128i u = Clamped_8x16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + x)), zero),
            low[1], high[1]);
        const __m128i v = Clamped_8x16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + x)), zero),
            low[2], high[2]);
        // Saturating packs clamp to 0..255.
        const __m128i r = _mm_packus_epi16(Channel_8x16(c, 0, y, u, v), zero);
        const __m128i g = _mm_packus_epi16(Channel_8x16(c, 1, y, u, v), zero);
        const __m128i b = _mm_packus_epi16(Channel_8x16(c, 2, y, u, v), zero);
        const __m128i rg = _mm_unpacklo_epi8(r, g);
        const __m128i ba = _mm_unpacklo_epi8(b, opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(rg, ba));
    }
    for (; x < width; ++x)
        out[x] = PixelFromSample(c, ys[x], us[x], vs[x]);
}

// (a, b) of each 32-bit lane as the factor pair pmaddwd takes.
inline __m128i Pair(std::int16_t a, std::int16_t b)
{
    return _mm_set1_epi32(int(std::uint16_t(a)) | int(std::uint32_t(std::uint16_t(b)) << 16));
}

// One row of pixels to luma (written) and each pixel's chroma before the shift (added to
// uSum and vSum): eight pixels per step (SSE2), the tail one by one by the same rule.
//   Y = (yr * R + yg * G + yb * B + offset + half) >> kFraction
//   U += ur * R + ug * G + ub * B, and V likewise
void SamplesFromPixels(const YuvCoefficients& c, const PixelWord* in, std::uint32_t width,
                       std::uint8_t* luma, std::int32_t* uSum, std::int32_t* vSum)
{
    const std::int32_t yOffset = c.fromRgbOffset[0] + (1 << (kFraction - 1));
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i rg[3] = {Pair(c.fromRgb[0][0], c.fromRgb[0][1]),
                           Pair(c.fromRgb[1][0], c.fromRgb[1][1]),
                           Pair(c.fromRgb[2][0], c.fromRgb[2][1])};
    const __m128i b0[3] = {Pair(c.fromRgb[0][2], 0), Pair(c.fromRgb[1][2], 0),
                           Pair(c.fromRgb[2][2], 0)};
    const __m128i offset = _mm_set1_epi32(yOffset);
    std::uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 4));
        // Per 32-bit lane: R | G << 16, and B | 0 << 16, the pairs pmaddwd multiplies.
        const __m128i rg0 =
            _mm_or_si128(_mm_and_si128(p0, byte),
                         _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), byte), 16));
        const __m128i rg1 =
            _mm_or_si128(_mm_and_si128(p1, byte),
                         _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(p1, 8), byte), 16));
        const __m128i b0v = _mm_and_si128(_mm_srli_epi32(p0, 16), byte);
        const __m128i b1v = _mm_and_si128(_mm_srli_epi32(p1, 16), byte);
        __m128i y0 = _mm_add_epi32(_mm_madd_epi16(rg0, rg[0]), _mm_madd_epi16(b0v, b0[0]));
        __m128i y1 = _mm_add_epi32(_mm_madd_epi16(rg1, rg[0]), _mm_madd_epi16(b1v, b0[0]));
        y0 = _mm_srai_epi32(_mm_add_epi32(y0, offset), kFraction);
        y1 = _mm_srai_epi32(_mm_add_epi32(y1, offset), kFraction);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(luma + x),
                         _mm_packus_epi16(_mm_packs_epi32(y0, y1), zero));
        std::int32_t* sums[2] = {uSum, vSum};
        for (int k = 1; k < 3; ++k) {
            std::int32_t* sum = sums[k - 1] + x;
            const __m128i c0 =
                _mm_add_epi32(_mm_madd_epi16(rg0, rg[k]), _mm_madd_epi16(b0v, b0[k]));
            const __m128i c1 =
                _mm_add_epi32(_mm_madd_epi16(rg1, rg[k]), _mm_madd_epi16(b1v, b0[k]));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(sum),
                _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum)), c0));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(sum + 4),
                _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 4)), c1));
        }
    }
    for (; x < width; ++x) {
        const std::uint32_t word = in[x];
        const std::int32_t r = std::int32_t(word & 0xFF), g = std::int32_t((word >> 8) & 0xFF),
                           b = std::int32_t((word >> 16) & 0xFF);
        luma[x] = std::uint8_t(
            Clamp((c.fromRgb[0][0] * r + c.fromRgb[0][1] * g + c.fromRgb[0][2] * b + yOffset) >>
                      kFraction,
                  0, 255));
        uSum[x] += c.fromRgb[1][0] * r + c.fromRgb[1][1] * g + c.fromRgb[1][2] * b;
        vSum[x] += c.fromRgb[2][0] * r + c.fromRgb[2][1] * g + c.fromRgb[2][2] * b;
    }
}

}  // namespace

bool IsYuvFormat(video_format format)
{
    Layout layout;
    return LayoutOf(format, layout);
}

const YuvCoefficients& YuvConverter::Coefficients(const obs_source_frame& frame)
{
    // A full-range frame's range is 0..1 whatever its range fields hold: libobs copies them
    // only for limited-range frames, and so does not keep them in its frame cache otherwise.
    float key[16 + 6];
    std::memcpy(key, frame.color_matrix, sizeof frame.color_matrix);
    for (int i = 0; i < 3; ++i) {
        key[16 + i] = frame.full_range ? 0.0f : frame.color_range_min[i];
        key[19 + i] = frame.full_range ? 1.0f : frame.color_range_max[i];
    }
    if (m_valid && std::memcmp(key, m_key, sizeof key) == 0)
        return m_coefficients;
    std::memcpy(m_key, key, sizeof key);
    m_valid = true;

    // The matrix maps (Y, U, V, 1) with values in 0..1 to R, G, B in 0..1, row by row; on
    // 8-bit values the offset column is scaled by 255.
    const double one = double(1 << kFraction);
    double m[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i][j] = frame.color_matrix[4 * i + j];
        m[i][3] = 255.0 * frame.color_matrix[4 * i + 3];
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m_coefficients.toRgb[i][j] = Factor(m[i][j] * one);
        // Rounds to nearest after the shift.
        m_coefficients.toRgbOffset[i] =
            std::int32_t(std::lround(m[i][3] * one)) + (1 << (kFraction - 1));
        m_coefficients.low[i] = std::int32_t(std::lround(255.0 * key[16 + i]));
        m_coefficients.high[i] = std::int32_t(std::lround(255.0 * key[19 + i]));
    }
    // The inverse: YUV = A^-1 (RGB - t), with A the 3 x 3 part and t the offsets.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    if (std::fabs(det) < 1e-9) {
        // No matrix to invert (a source that sent none): grey, so the frame stays a picture.
        std::memset(inv, 0, sizeof inv);
        inv[0][0] = inv[0][1] = inv[0][2] = 1.0 / 3.0;
    } else {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
            }
    }
    for (int i = 0; i < 3; ++i) {
        double offset = 0.0;
        for (int j = 0; j < 3; ++j) {
            m_coefficients.fromRgb[i][j] = Factor(inv[i][j] * one);
            offset -= inv[i][j] * m[j][3];
        }
        m_coefficients.fromRgbOffset[i] = std::int32_t(std::lround(offset * one));
    }
    return m_coefficients;
}

void YuvConverter::ToPixels(const obs_source_frame& frame, std::uint8_t* pixels, std::size_t pitch)
{
    Layout layout;
    if (!LayoutOf(frame.format, layout))
        return;
    const YuvCoefficients c = Coefficients(frame);
    const std::uint32_t width = frame.width;
    ForBands(frame.height, 1, [&, width](std::uint32_t first, std::uint32_t end) {
        RowSamples s(width);
        for (std::uint32_t row = first; row < end; ++row) {
            SpreadRow(frame, layout, row, s);
            std::uint8_t* out = pixels + std::size_t(row) * pitch;
            PixelsFromSamples(c, s, width, reinterpret_cast<PixelWord*>(out));
        }
    });
}

void YuvConverter::FromPixels(const std::uint8_t* pixels, std::size_t pitch,
                              obs_source_frame& frame)
{
    Layout layout;
    if (!LayoutOf(frame.format, layout))
        return;
    const YuvCoefficients c = Coefficients(frame);
    const std::uint32_t width = frame.width, height = frame.height;
    const std::uint32_t rowsPerChroma = 1u << layout.shiftY;
    const std::uint32_t chromaRows = (height + rowsPerChroma - 1) >> layout.shiftY;
    const std::uint32_t chromaWidth = (width + (1u << layout.shiftX) - 1) >> layout.shiftX;
    // A chroma sample is the mean over its block, edges repeated: 1 << (shiftX + shiftY)
    // terms, so the mean is a shift.
    const int meanShift = kFraction + layout.shiftX + layout.shiftY;

    ForBands(chromaRows, rowsPerChroma, [&, width](std::uint32_t first, std::uint32_t end) {
        std::vector<std::uint8_t> luma(width + 1);
        // Each pixel's chroma before the shift, summed over the rows of the block.
        std::vector<std::int32_t> uSum(width + 1), vSum(width + 1);
        std::vector<std::uint8_t> uOut(chromaWidth), vOut(chromaWidth);
        for (std::uint32_t chromaRow = first; chromaRow < end; ++chromaRow) {
            std::fill(uSum.begin(), uSum.end(), 0);
            std::fill(vSum.begin(), vSum.end(), 0);
            for (std::uint32_t k = 0; k < rowsPerChroma; ++k) {
                // An odd last row repeats itself for the chroma of its block.
                const std::uint32_t row = std::min(height - 1, chromaRow * rowsPerChroma + k);
                const std::uint8_t* in = pixels + std::size_t(row) * pitch;
                std::int32_t* us = uSum.data();
                std::int32_t* vs = vSum.data();
                std::uint8_t* ys = luma.data();
                SamplesFromPixels(c, reinterpret_cast<const PixelWord*>(in), width, ys, us, vs);
                if (row == chromaRow * rowsPerChroma + k) {
                    // Luma of a real row (not the repeated last one).
                    if (layout.kind == Kind::kPacked) {
                        std::uint8_t* out = frame.data[0] + std::size_t(row) * frame.linesize[0];
                        for (std::uint32_t x = 0; x < width; ++x)
                            out[(x >> 1) * 4 + layout.y + 2 * (x & 1)] = ys[x];
                    } else {
                        std::memcpy(frame.data[0] + std::size_t(row) * frame.linesize[0], ys,
                                    width);
                    }
                }
            }
            // An odd last column repeats itself.
            uSum[width] = uSum[width - 1];
            vSum[width] = vSum[width - 1];
            const std::int32_t round = 1 << (meanShift - 1);
            const std::int32_t uOffset =
                c.fromRgbOffset[1] * (1 << (layout.shiftX + layout.shiftY));
            const std::int32_t vOffset =
                c.fromRgbOffset[2] * (1 << (layout.shiftX + layout.shiftY));
            const std::int32_t* us = uSum.data();
            const std::int32_t* vs = vSum.data();
            std::uint8_t* uo = uOut.data();
            std::uint8_t* vo = vOut.data();
            if (layout.shiftX == 0) {
                for (std::uint32_t x = 0; x < chromaWidth; ++x) {
                    uo[x] = std::uint8_t(Clamp((us[x] + uOffset + round) >> meanShift, 0, 255));
                    vo[x] = std::uint8_t(Clamp((vs[x] + vOffset + round) >> meanShift, 0, 255));
                }
            } else {
                for (std::uint32_t x = 0; x < chromaWidth; ++x) {
                    const std::int32_t u = us[2 * x] + us[2 * x + 1] + uOffset + round;
                    const std::int32_t v = vs[2 * x] + vs[2 * x + 1] + vOffset + round;
                    uo[x] = std::uint8_t(Clamp(u >> meanShift, 0, 255));
                    vo[x] = std::uint8_t(Clamp(v >> meanShift, 0, 255));
                }
            }
            switch (layout.kind) {
            case Kind::kPlanar:
                std::memcpy(frame.data[1] + std::size_t(chromaRow) * frame.linesize[1], uOut.data(),
                            chromaWidth);
                std::memcpy(frame.data[2] + std::size_t(chromaRow) * frame.linesize[2], vOut.data(),
                            chromaWidth);
                break;
            case Kind::kSemiPlanar: {
                InterleaveChroma(uOut.data(), vOut.data(), chromaWidth,
                                 frame.data[1] + std::size_t(chromaRow) * frame.linesize[1]);
                break;
            }
            case Kind::kPacked: {
                std::uint8_t* out = frame.data[0] + std::size_t(chromaRow) * frame.linesize[0];
                for (std::uint32_t x = 0; x < chromaWidth; ++x) {
                    out[4 * x + layout.u] = uOut[x];
                    out[4 * x + layout.v] = vOut[x];
                }
                break;
            }
            }
        }
    });
}

}  // namespace velObs
