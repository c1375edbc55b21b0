// 8-bit YUV to four-byte pixels and back. Each row is first spread into one luma and one
// chroma value per pixel, so that the arithmetic runs over plain arrays the compiler turns
// into vector code (this file is built with -O3); the row bands run on several threads.
#include "YuvConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace velObs {

namespace {

// Fraction bits of the fixed-point coefficients: 2.1 * 2^16 * 255 * 3 stays inside 32 bits.
constexpr int kFraction = 16;
// Rows a thread takes at least; below that a thread costs more than it saves.
constexpr std::uint32_t kRowsPerThread = 64;
constexpr unsigned kMostThreads = 8;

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
    case VIDEO_FORMAT_I420: layout = {Kind::kPlanar, 1, 1, 0, 0, 0}; return true;
    case VIDEO_FORMAT_I422: layout = {Kind::kPlanar, 1, 0, 0, 0, 0}; return true;
    case VIDEO_FORMAT_I444: layout = {Kind::kPlanar, 0, 0, 0, 0, 0}; return true;
    case VIDEO_FORMAT_NV12: layout = {Kind::kSemiPlanar, 1, 1, 0, 0, 0}; return true;
    case VIDEO_FORMAT_YUY2: layout = {Kind::kPacked, 1, 0, 0, 1, 3}; return true;
    case VIDEO_FORMAT_YVYU: layout = {Kind::kPacked, 1, 0, 0, 3, 1}; return true;
    case VIDEO_FORMAT_UYVY: layout = {Kind::kPacked, 1, 0, 1, 0, 2}; return true;
    default: return false;
    }
}

inline std::int32_t Clamp(std::int32_t v, std::int32_t low, std::int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

// Runs fn(first, end) over bands of `units` (rows or row pairs), on this thread and up to
// kMostThreads - 1 others.
template <class Fn>
void ForBands(std::uint32_t units, std::uint32_t rowsPerUnit, Fn fn)
{
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t byRows = units * rowsPerUnit / kRowsPerThread;
    const unsigned threads =
        static_cast<unsigned>(std::max<std::uint32_t>(1, std::min<std::uint32_t>(
                                                             byRows, std::min(cpus, kMostThreads))));
    if (threads == 1) {
        fn(0u, units);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const std::uint32_t step = (units + threads - 1) / threads;
    for (unsigned t = 1; t < threads; ++t) {
        const std::uint32_t first = std::min(units, t * step);
        const std::uint32_t end = std::min(units, first + step);
        if (first < end)
            workers.emplace_back(fn, first, end);
    }
    fn(0u, std::min(units, step));
    for (std::thread& worker : workers)
        worker.join();
}

// One row's samples, one per pixel: luma, and the chroma of the sample covering the pixel.
struct RowSamples {
    explicit RowSamples(std::uint32_t width) : y(width + 1), u(width + 1), v(width + 1) {}
    std::vector<std::uint8_t> y, u, v;
};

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
            for (std::uint32_t x = 0; x < width; ++x) {
                u[x] = us[x >> 1];
                v[x] = vs[x >> 1];
            }
        }
        break;
    }
    case Kind::kSemiPlanar: {
        const std::uint8_t* ys = frame.data[0] + std::size_t(row) * frame.linesize[0];
        const std::uint8_t* uv = frame.data[1] + std::size_t(chromaRow) * frame.linesize[1];
        std::memcpy(y, ys, width);
        for (std::uint32_t x = 0; x < width; ++x) {
            u[x] = uv[(x >> 1) * 2];
            v[x] = uv[(x >> 1) * 2 + 1];
        }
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

}  // namespace

bool IsYuvFormat(video_format format)
{
    Layout layout;
    return LayoutOf(format, layout);
}

void YuvConverter::Update(const obs_source_frame& frame)
{
    float key[16 + 6];
    std::memcpy(key, frame.color_matrix, sizeof frame.color_matrix);
    std::memcpy(key + 16, frame.color_range_min, sizeof frame.color_range_min);
    std::memcpy(key + 19, frame.color_range_max, sizeof frame.color_range_max);
    if (m_valid && std::memcmp(key, m_key, sizeof key) == 0)
        return;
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
        for (int j = 0; j < 4; ++j)
            m_coefficients.toRgb[i][j] = std::int32_t(std::lround(m[i][j] * one));
        // Rounds to nearest after the shift.
        m_coefficients.toRgb[i][3] += 1 << (kFraction - 1);
        m_coefficients.low[i] = std::int32_t(std::lround(255.0 * frame.color_range_min[i]));
        m_coefficients.high[i] = std::int32_t(std::lround(255.0 * frame.color_range_max[i]));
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
            m_coefficients.fromRgb[i][j] = std::int32_t(std::lround(inv[i][j] * one));
            offset -= inv[i][j] * m[j][3];
        }
        m_coefficients.fromRgb[i][3] = std::int32_t(std::lround(offset * one));
    }
}

void YuvConverter::ToPixels(const obs_source_frame& frame, std::uint8_t* pixels, std::size_t pitch)
{
    Layout layout;
    if (!LayoutOf(frame.format, layout))
        return;
    Update(frame);
    const Coefficients c = m_coefficients;
    const std::uint32_t width = frame.width;
    ForBands(frame.height, 1, [&](std::uint32_t first, std::uint32_t end) {
        RowSamples s(width);
        for (std::uint32_t row = first; row < end; ++row) {
            SpreadRow(frame, layout, row, s);
            std::uint8_t* out = pixels + std::size_t(row) * pitch;
            const std::uint8_t* ys = s.y.data();
            const std::uint8_t* us = s.u.data();
            const std::uint8_t* vs = s.v.data();
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::int32_t y = Clamp(ys[x], c.low[0], c.high[0]);
                const std::int32_t u = Clamp(us[x], c.low[1], c.high[1]);
                const std::int32_t v = Clamp(vs[x], c.low[2], c.high[2]);
                for (int i = 0; i < 3; ++i) {
                    const std::int32_t value =
                        (c.toRgb[i][0] * y + c.toRgb[i][1] * u + c.toRgb[i][2] * v +
                         c.toRgb[i][3]) >> kFraction;
                    out[4 * x + i] = std::uint8_t(Clamp(value, 0, 255));
                }
                out[4 * x + 3] = 255;
            }
        }
    });
}

void YuvConverter::FromPixels(const std::uint8_t* pixels, std::size_t pitch, obs_source_frame& frame)
{
    Layout layout;
    if (!LayoutOf(frame.format, layout))
        return;
    Update(frame);
    const Coefficients c = m_coefficients;
    const std::uint32_t width = frame.width;
    const std::uint32_t height = frame.height;
    const std::uint32_t rowsPerChroma = 1u << layout.shiftY;
    const std::uint32_t chromaRows = (height + rowsPerChroma - 1) >> layout.shiftY;
    const std::uint32_t chromaWidth = (width + (1u << layout.shiftX) - 1) >> layout.shiftX;
    // A chroma sample is the mean over its block, edges repeated: 1 << (shiftX + shiftY)
    // terms, so the mean is a shift.
    const int meanShift = kFraction + layout.shiftX + layout.shiftY;

    ForBands(chromaRows, rowsPerChroma, [&](std::uint32_t first, std::uint32_t end) {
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
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::int32_t r = in[4 * x], g = in[4 * x + 1], b = in[4 * x + 2];
                    const std::int32_t y = (c.fromRgb[0][0] * r + c.fromRgb[0][1] * g +
                                            c.fromRgb[0][2] * b + c.fromRgb[0][3] +
                                            (1 << (kFraction - 1))) >> kFraction;
                    ys[x] = std::uint8_t(Clamp(y, 0, 255));
                    us[x] += c.fromRgb[1][0] * r + c.fromRgb[1][1] * g + c.fromRgb[1][2] * b;
                    vs[x] += c.fromRgb[2][0] * r + c.fromRgb[2][1] * g + c.fromRgb[2][2] * b;
                }
                if (row == chromaRow * rowsPerChroma + k) {
                    // Luma of a real row (not the repeated last one).
                    if (layout.kind == Kind::kPacked) {
                        std::uint8_t* out = frame.data[0] + std::size_t(row) * frame.linesize[0];
                        for (std::uint32_t x = 0; x < width; ++x)
                            out[(x >> 1) * 4 + layout.y + 2 * (x & 1)] = ys[x];
                    } else {
                        std::memcpy(frame.data[0] + std::size_t(row) * frame.linesize[0], ys, width);
                    }
                }
            }
            // An odd last column repeats itself.
            uSum[width] = uSum[width - 1];
            vSum[width] = vSum[width - 1];
            const std::int32_t round = 1 << (meanShift - 1);
            const std::int32_t uOffset = c.fromRgb[1][3] << (layout.shiftX + layout.shiftY);
            const std::int32_t vOffset = c.fromRgb[2][3] << (layout.shiftX + layout.shiftY);
            for (std::uint32_t x = 0; x < chromaWidth; ++x) {
                std::int32_t u = uOffset + round, v = vOffset + round;
                if (layout.shiftX == 0) {
                    u += uSum[x];
                    v += vSum[x];
                } else {
                    u += uSum[2 * x] + uSum[2 * x + 1];
                    v += vSum[2 * x] + vSum[2 * x + 1];
                }
                uOut[x] = std::uint8_t(Clamp(u >> meanShift, 0, 255));
                vOut[x] = std::uint8_t(Clamp(v >> meanShift, 0, 255));
            }
            switch (layout.kind) {
            case Kind::kPlanar:
                std::memcpy(frame.data[1] + std::size_t(chromaRow) * frame.linesize[1], uOut.data(),
                            chromaWidth);
                std::memcpy(frame.data[2] + std::size_t(chromaRow) * frame.linesize[2], vOut.data(),
                            chromaWidth);
                break;
            case Kind::kSemiPlanar: {
                std::uint8_t* uv = frame.data[1] + std::size_t(chromaRow) * frame.linesize[1];
                for (std::uint32_t x = 0; x < chromaWidth; ++x) {
                    uv[2 * x] = uOut[x];
                    uv[2 * x + 1] = vOut[x];
                }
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
