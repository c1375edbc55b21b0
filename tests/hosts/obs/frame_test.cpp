// The OBS filters' frame function without OBS: four-byte frames equal the module's render,
// 8-bit YUV frames are its render of the pixels OBS shows to within rounding, and other
// formats pass untouched.
#include "FrameFilter.h"
#include "ModuleRender.h"

#include "blend/Blend.h"
#include "loader/EffectModule.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using testfiles::Bytes;
constexpr unsigned char kSentinel = 0xA5;
constexpr std::uint32_t kPad = 24;  // bytes after each row, up to the line size

struct PlaneShape {
    std::uint32_t rowBytes;
    std::uint32_t rows;
};

std::vector<PlaneShape> PlanesOf(video_format format, std::uint32_t w, std::uint32_t h)
{
    const std::uint32_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;
    switch (format) {
    case VIDEO_FORMAT_BGRA:
    case VIDEO_FORMAT_BGRX:
    case VIDEO_FORMAT_RGBA:
    case VIDEO_FORMAT_AYUV: return {{4 * w, h}};
    case VIDEO_FORMAT_BGR3: return {{3 * w, h}};
    case VIDEO_FORMAT_Y800: return {{w, h}};
    case VIDEO_FORMAT_I420: return {{w, h}, {w2, h2}, {w2, h2}};
    case VIDEO_FORMAT_NV12: return {{w, h}, {2 * w2, h2}};
    case VIDEO_FORMAT_I422: return {{w, h}, {w2, h}, {w2, h}};
    case VIDEO_FORMAT_I444: return {{w, h}, {w, h}, {w, h}};
    case VIDEO_FORMAT_YUY2:
    case VIDEO_FORMAT_YVYU:
    case VIDEO_FORMAT_UYVY: return {{4 * w2, h}};
    default: ADD_FAILURE() << "no shape for format " << format; return {};
    }
}

// A frame of the test's own memory, rows padded with sentinel bytes no filter may write.
class Frame {
public:
    Frame(video_format format, std::uint32_t width, std::uint32_t height)
        : m_shapes(PlanesOf(format, width, height))
    {
        m_frame.format = format;
        m_frame.width = width;
        m_frame.height = height;
        for (std::size_t p = 0; p < m_shapes.size(); ++p) {
            m_frame.linesize[p] = m_shapes[p].rowBytes + kPad;
            m_planes.emplace_back(std::size_t(m_frame.linesize[p]) * m_shapes[p].rows, kSentinel);
            m_frame.data[p] = m_planes[p].data();
        }
        video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format,
                                               m_frame.color_matrix, m_frame.color_range_min,
                                               m_frame.color_range_max);
    }
    Frame(const Frame& other) : m_shapes(other.m_shapes), m_frame(other.m_frame), m_planes(other.m_planes)
    {
        for (std::size_t p = 0; p < m_planes.size(); ++p)
            m_frame.data[p] = m_planes[p].data();
    }

    obs_source_frame& get() { return m_frame; }
    std::size_t Planes() const { return m_planes.size(); }
    const Bytes& Plane(std::size_t p) const { return m_planes[p]; }
    // The plane's samples, without the padding.
    Bytes Samples(std::size_t p) const
    {
        Bytes out;
        for (std::uint32_t y = 0; y < m_shapes[p].rows; ++y) {
            const auto row = m_planes[p].begin() + std::ptrdiff_t(y) * m_frame.linesize[p];
            out.insert(out.end(), row, row + m_shapes[p].rowBytes);
        }
        return out;
    }
    void SetSamples(std::size_t p, const Bytes& samples)
    {
        for (std::uint32_t y = 0; y < m_shapes[p].rows; ++y)
            std::copy_n(samples.begin() + std::ptrdiff_t(y) * m_shapes[p].rowBytes,
                        m_shapes[p].rowBytes,
                        m_planes[p].begin() + std::ptrdiff_t(y) * m_frame.linesize[p]);
    }
    // True when every padding byte still holds the sentinel.
    bool PaddingIntact() const
    {
        for (std::size_t p = 0; p < m_planes.size(); ++p)
            for (std::uint32_t y = 0; y < m_shapes[p].rows; ++y)
                for (std::uint32_t x = m_shapes[p].rowBytes; x < m_frame.linesize[p]; ++x)
                    if (m_planes[p][std::size_t(y) * m_frame.linesize[p] + x] != kSentinel)
                        return false;
        return true;
    }

private:
    std::vector<PlaneShape> m_shapes;
    obs_source_frame m_frame{};
    std::vector<Bytes> m_planes;
};

Bytes RandomBytes(std::size_t count, unsigned seed)
{
    return testfiles::AsBytes(testfiles::RandomBytes(count, seed));
}

const char* FormatName(video_format format) { return get_video_format_name(format); }

class ObsFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_loaded.reset(new LoadedModule());
        s_module = std::make_shared<const velLoader::EffectModule>(VEL_MODULE_PATH);
    }
    static void TearDownTestSuite()
    {
        s_module.reset();
        s_loaded.reset();
    }
    static std::unique_ptr<LoadedModule> s_loaded;
    static std::shared_ptr<const velLoader::EffectModule> s_module;
};
std::unique_ptr<LoadedModule> ObsFrames::s_loaded;
std::shared_ptr<const velLoader::EffectModule> ObsFrames::s_module;

// Every effect on every four-byte format, at widths with and without a vector tail, rows
// padded: the filtered frame is the module's render of the same pixels, byte for byte, and
// no padding byte is written.
TEST_F(ObsFrames, FourByteFormatsEqualTheModulesRender)
{
    struct Size {
        std::uint32_t width, height;
    };
    for (video_format format : {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_BGRX, VIDEO_FORMAT_RGBA})
        for (Size size : {Size{1, 1}, Size{5, 3}, Size{64, 9}, Size{67, 31}})
            for (int effect = 0; effect < 3; ++effect) {
                SCOPED_TRACE(std::string(FormatName(format)) + " " + std::to_string(size.width) +
                             "x" + std::to_string(size.height) + " effect " +
                             std::to_string(effect));
                Frame frame(format, size.width, size.height);
                const Bytes pixels = RandomBytes(std::size_t(4) * size.width * size.height,
                                                 size.width + effect);
                frame.SetSamples(0, pixels);
                velObs::FrameFilter filter(s_module);
                const std::uint32_t seed = 1000 + effect;
                ASSERT_EQ(filter.Render(frame.get(), effect, seed), velObs::FrameResult::kRendered);
                EXPECT_EQ(frame.Samples(0),
                          RenderFrames(*s_loaded, effect, pixels, size.width, size.height, seed));
                EXPECT_TRUE(frame.PaddingIntact());
            }
}

// One filter object given another effect or seed from one frame to the next renders each
// frame as a fresh render with those would, as OBS changes a filter's settings while it runs.
TEST_F(ObsFrames, AChangeOfEffectOrSeedBetweenFramesTakesEffectAtOnce)
{
    constexpr std::uint32_t kWidth = 37, kHeight = 11;
    const Bytes pixels = RandomBytes(4 * kWidth * kHeight, 5);
    velObs::FrameFilter filter(s_module);
    struct Step {
        int effect;
        std::uint32_t seed;
    };
    for (Step step : {Step{0, 1}, Step{0, 2}, Step{2, 2}, Step{1, 0}, Step{0, 1}, Step{2, 9}}) {
        SCOPED_TRACE("effect " + std::to_string(step.effect) + " seed " +
                     std::to_string(step.seed));
        Frame frame(VIDEO_FORMAT_BGRA, kWidth, kHeight);
        frame.SetSamples(0, pixels);
        ASSERT_EQ(filter.Render(frame.get(), step.effect, step.seed),
                  velObs::FrameResult::kRendered);
        EXPECT_EQ(frame.Samples(0),
                  RenderFrames(*s_loaded, step.effect, pixels, kWidth, kHeight, step.seed));
    }
}

// Below full amount the render is mixed with the frame as it came, by velBlend's rule, Film
// Gain and Solarize included (which at full amount render a frame onto itself); at 0 the frame
// comes back as it was.
TEST_F(ObsFrames, AnAmountMixesTheRenderWithTheFrameAsItCame)
{
    constexpr std::uint32_t kWidth = 13, kHeight = 7;
    const Bytes pixels = RandomBytes(4 * kWidth * kHeight, 8);
    for (int effect = 0; effect < 3; ++effect)
        for (double amount : {0.0, 0.25, 0.5, 0.99}) {
            SCOPED_TRACE("effect " + std::to_string(effect) + " amount " + std::to_string(amount));
            const int weight = velBlend::BlendWeight(amount);
            Bytes rendered = RenderFrames(*s_loaded, effect, pixels, kWidth, kHeight, 3u);
            Bytes source = pixels;
            CSImage result(rendered.data(), kWidth, kHeight, 4 * kWidth);
            CSImage before(source.data(), kWidth, kHeight, 4 * kWidth);
            velBlend::BlendWithSource(result, before, weight);
            if (amount == 0.0) {
                ASSERT_EQ(rendered, pixels);
            }

            Frame frame(VIDEO_FORMAT_BGRA, kWidth, kHeight);
            frame.SetSamples(0, pixels);
            velObs::FrameFilter filter(s_module);
            ASSERT_EQ(filter.Render(frame.get(), effect, 3u, weight), velObs::FrameResult::kRendered);
            EXPECT_EQ(frame.Samples(0), rendered);
            EXPECT_TRUE(frame.PaddingIntact());
        }
}

// At amount 0 a YUV frame comes back as it went in, not through the converters' round trip.
TEST_F(ObsFrames, AnAmountOfNothingLeavesAYuvFrameAsItCame)
{
    Frame frame(VIDEO_FORMAT_I420, 9, 5);
    for (std::size_t p = 0; p < frame.Planes(); ++p)
        frame.SetSamples(p, RandomBytes(frame.Samples(p).size(), 6));
    const Frame before(frame);
    velObs::FrameFilter filter(s_module);
    EXPECT_EQ(filter.Render(frame.get(), 2, 1u, velBlend::BlendWeight(0.0)),
              velObs::FrameResult::kRendered);
    for (std::size_t p = 0; p < frame.Planes(); ++p)
        EXPECT_EQ(frame.Plane(p), before.Plane(p));
}

// Formats the filters do not take come back as they went in, padding and all.
TEST_F(ObsFrames, OtherFormatsPassUntouched)
{
    velObs::FrameFilter filter(s_module);
    for (video_format format : {VIDEO_FORMAT_Y800, VIDEO_FORMAT_BGR3, VIDEO_FORMAT_AYUV}) {
        SCOPED_TRACE(FormatName(format));
        Frame frame(format, 9, 5);
        for (std::size_t p = 0; p < frame.Planes(); ++p)
            frame.SetSamples(p, RandomBytes(frame.Samples(p).size(), 3));
        const Frame before(frame);
        EXPECT_EQ(filter.Render(frame.get(), 0, 1), velObs::FrameResult::kUnsupported);
        for (std::size_t p = 0; p < frame.Planes(); ++p)
            EXPECT_EQ(frame.Plane(p), before.Plane(p));
    }
}

// Where a format keeps the samples of pixel (x, y): plane and byte offset of Y, U and V.
struct SampleAt {
    std::size_t plane[3];
    std::size_t offset[3];
};

SampleAt Locate(const obs_source_frame& f, std::uint32_t x, std::uint32_t y)
{
    const std::size_t l0 = f.linesize[0], l1 = f.linesize[1], l2 = f.linesize[2];
    switch (f.format) {
    case VIDEO_FORMAT_I420:
        return {{0, 1, 2}, {y * l0 + x, (y / 2) * l1 + x / 2, (y / 2) * l2 + x / 2}};
    case VIDEO_FORMAT_I422: return {{0, 1, 2}, {y * l0 + x, y * l1 + x / 2, y * l2 + x / 2}};
    case VIDEO_FORMAT_I444: return {{0, 1, 2}, {y * l0 + x, y * l1 + x, y * l2 + x}};
    case VIDEO_FORMAT_NV12:
        return {{0, 1, 1}, {y * l0 + x, (y / 2) * l1 + x / 2 * 2, (y / 2) * l1 + x / 2 * 2 + 1}};
    case VIDEO_FORMAT_YUY2:
        return {{0, 0, 0}, {y * l0 + x * 2, y * l0 + x / 2 * 4 + 1, y * l0 + x / 2 * 4 + 3}};
    case VIDEO_FORMAT_UYVY:
        return {{0, 0, 0}, {y * l0 + x * 2 + 1, y * l0 + x / 2 * 4, y * l0 + x / 2 * 4 + 2}};
    default: ADD_FAILURE() << "no layout"; return {};
    }
}

unsigned char Round(double v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L)); }

// The frame's pixels as OBS itself shows them: its colour matrix applied to the range-clamped
// samples, each pixel taking the chroma sample that covers it.
Bytes Decode(const obs_source_frame& f)
{
    Bytes rgba(std::size_t(4) * f.width * f.height);
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const SampleAt at = Locate(f, x, y);
            double yuv[3];
            for (int k = 0; k < 3; ++k)
                yuv[k] = std::clamp(f.data[at.plane[k]][at.offset[k]] / 255.0,
                                    double(f.color_range_min[k]), double(f.color_range_max[k]));
            for (int c = 0; c < 3; ++c) {
                const float* m = f.color_matrix + 4 * c;
                rgba[4 * (std::size_t(y) * f.width + x) + c] =
                    Round(255.0 * (m[0] * yuv[0] + m[1] * yuv[1] + m[2] * yuv[2] + m[3]));
            }
            rgba[4 * (std::size_t(y) * f.width + x) + 3] = 255;
        }
    return rgba;
}

// Pixels back into the frame through the inverse matrix; a chroma sample is the mean over the
// pixels it covers.
void Encode(const Bytes& rgba, obs_source_frame& f)
{
    double a[3][3], t[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            a[i][j] = f.color_matrix[4 * i + j];
        t[i] = f.color_matrix[4 * i + 3];
    }
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inv[i][j] = (a[(j + 1) % 3][(i + 1) % 3] * a[(j + 2) % 3][(i + 2) % 3] -
                         a[(j + 1) % 3][(i + 2) % 3] * a[(j + 2) % 3][(i + 1) % 3]) / det;
    std::vector<double> sum[3];
    std::vector<int> count;
    std::vector<SampleAt> where;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> index;  // chroma sample -> slot
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const unsigned char* p = &rgba[4 * (std::size_t(y) * f.width + x)];
            double yuv[3];
            for (int i = 0; i < 3; ++i) {
                yuv[i] = 0;
                for (int j = 0; j < 3; ++j)
                    yuv[i] += inv[i][j] * (p[j] / 255.0 - t[j]);
            }
            const SampleAt at = Locate(f, x, y);
            f.data[at.plane[0]][at.offset[0]] = Round(255.0 * yuv[0]);
            const auto key = std::make_pair(at.plane[1], at.offset[1]);
            auto found = index.find(key);
            if (found == index.end()) {
                found = index.emplace(key, count.size()).first;
                count.push_back(0);
                where.push_back(at);
                for (auto& s : sum)
                    s.push_back(0.0);
            }
            ++count[found->second];
            sum[1][found->second] += yuv[1];
            sum[2][found->second] += yuv[2];
        }
    for (std::size_t i = 0; i < count.size(); ++i)
        for (int k = 1; k < 3; ++k)
            f.data[where[i].plane[k]][where[i].offset[k]] = Round(255.0 * sum[k][i] / count[i]);
}

// A picture of broad gradients with fine noise on top, as camera frames are.
Bytes CameraLikePixels(std::uint32_t width, std::uint32_t height)
{
    std::mt19937 random(11);
    Bytes pixels(std::size_t(4) * width * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            unsigned char* p = &pixels[4 * (std::size_t(y) * width + x)];
            const int noise = int(random() % 17) - 8;
            p[0] = static_cast<unsigned char>(std::clamp(int(20 + 210 * x / width) + noise, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(int(230 - 200 * y / height) + noise, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(int(60 + 150 * (x + y) / (width + height)) + noise, 0, 255));
            p[3] = 255;
        }
    return pixels;
}

// The YUV formats at odd and even sizes, in limited and full range, through every effect:
// the frame's pixels as OBS shows them (its own colour matrix), rendered by the module and
// put back through the inverse, agree with the filtered frame to within rounding (one level
// per sample), the chroma of shared samples being the mean of the pixels they cover.
TEST_F(ObsFrames, YuvFormatsAreTheModulesRenderOfThePixelsOBSShows)
{
    constexpr int kTolerance = 1;
    struct Size {
        std::uint32_t width, height;
    };
    for (video_format format : {VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12, VIDEO_FORMAT_I422,
                                VIDEO_FORMAT_I444, VIDEO_FORMAT_YUY2, VIDEO_FORMAT_UYVY})
        for (video_range_type range : {VIDEO_RANGE_PARTIAL, VIDEO_RANGE_FULL})
            for (Size size : {Size{33, 17}, Size{7, 5}, Size{160, 90}, Size{1, 1}})
                for (int effect = 0; effect < 3; ++effect) {
                    SCOPED_TRACE(std::string(FormatName(format)) + " " +
                                 std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 (range == VIDEO_RANGE_FULL ? " full" : " limited") + " effect " +
                                 std::to_string(effect));
                    Frame frame(format, size.width, size.height);
                    obs_source_frame& f = frame.get();
                    video_format_get_parameters_for_format(VIDEO_CS_601, range, format,
                                                           f.color_matrix, f.color_range_min,
                                                           f.color_range_max);
                    Encode(CameraLikePixels(size.width, size.height), f);
                    const Bytes rendered = RenderFrames(*s_loaded, effect, Decode(f), size.width,
                                                        size.height, 77u);
                    // libobs keeps the range fields of limited-range frames only; a full-range
                    // frame from its cache has whatever they held before, here zeros.
                    f.full_range = range == VIDEO_RANGE_FULL;
                    if (f.full_range) {
                        std::fill(std::begin(f.color_range_min), std::end(f.color_range_min), 0.0f);
                        std::fill(std::begin(f.color_range_max), std::end(f.color_range_max), 0.0f);
                    }
                    Frame expected(frame);
                    Encode(rendered, expected.get());

                    velObs::FrameFilter filter(s_module);
                    ASSERT_EQ(filter.Render(f, effect, 77u), velObs::FrameResult::kRendered);
                    EXPECT_TRUE(frame.PaddingIntact());
                    for (std::size_t p = 0; p < frame.Planes(); ++p) {
                        const Bytes got = frame.Samples(p), want = expected.Samples(p);
                        int largest = 0;
                        for (std::size_t i = 0; i < got.size(); ++i)
                            largest = std::max(largest, std::abs(int(got[i]) - int(want[i])));
                        EXPECT_LE(largest, kTolerance) << "plane " << p;
                    }
                }
}

}  // namespace
