// The OBS filters' CPU time per frame, as OBS's graphics thread spends it, against the
// module's own render of a frame of the same size in the same run: BGRA (rendered directly),
// I420 and NV12 (converted to pixels and back on several threads), at 1080p and at 4K.
#include "FrameFilter.h"

#include "loader/EffectModule.h"

#include <velEffect/SImage.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

struct FrameSize {
    const char* name;
    std::uint32_t width, height;
};
constexpr FrameSize kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};
const char* const kEffects[] = {"FilmGain", "Solarize", "Splash"};

std::shared_ptr<const velLoader::EffectModule> Module()
{
    static const auto module = std::make_shared<const velLoader::EffectModule>(VEL_MODULE_PATH);
    return module;
}

std::vector<std::uint8_t> Noise(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    unsigned int x = 12345;
    for (std::uint8_t& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// The yardstick: the effect rendering from one tight frame into another.
void ModuleRender(benchmark::State& state, FrameSize size, int effectIndex)
{
    const auto module = Module();
    auto effect = module->Create(effectIndex);
    std::vector<std::uint8_t> src = Noise(std::size_t(4) * size.width * size.height);
    std::vector<std::uint8_t> dst(src.size());
    CSImage in(src.data(), size.width, size.height, 4 * size.width);
    CSImage out(dst.data(), size.width, size.height, 4 * size.width);
    std::uint32_t seed = 0;
    effect->OnRender(&out, &in, seed++, 0, 0, 0);
    for (auto _ : state) {
        effect->OnRender(&out, &in, seed++, 0, 0, 0);
        benchmark::ClobberMemory();
    }
}

// One filter call on a frame as a Media Source hands it over, planes padded to 64 bytes.
void Filter(benchmark::State& state, FrameSize size, int effectIndex, video_format format)
{
    const std::uint32_t w = size.width, h = size.height;
    obs_source_frame frame{};
    frame.format = format;
    frame.width = w;
    frame.height = h;
    std::vector<std::vector<std::uint8_t>> planes;
    auto plane = [&](std::uint32_t rowBytes, std::uint32_t rows) {
        const std::uint32_t linesize = (rowBytes + 63) / 64 * 64;
        frame.linesize[planes.size()] = linesize;
        planes.push_back(Noise(std::size_t(linesize) * rows));
        frame.data[planes.size() - 1] = planes.back().data();
    };
    if (format == VIDEO_FORMAT_BGRA) {
        plane(4 * w, h);
    } else if (format == VIDEO_FORMAT_I420) {
        plane(w, h);
        plane(w / 2, h / 2);
        plane(w / 2, h / 2);
    } else {
        plane(w, h);
        plane(w, h / 2);
    }
    video_format_get_parameters_for_format(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, format,
                                           frame.color_matrix, frame.color_range_min,
                                           frame.color_range_max);
    velObs::FrameFilter filter(Module());
    std::uint32_t seed = 0;
    filter.Render(frame, effectIndex, seed++);
    for (auto _ : state) {
        if (filter.Render(frame, effectIndex, seed++) != velObs::FrameResult::kRendered)
            state.SkipWithError("the filter did not render");
        benchmark::ClobberMemory();
    }
}

const bool kRegistered = [] {
    for (const FrameSize& size : kSizes)
        for (int e = 0; e < 3; ++e) {
            const std::string suffix = std::string("/") + kEffects[e] + "/" + size.name;
            benchmark::RegisterBenchmark(("ModuleRender" + suffix).c_str(), ModuleRender, size, e)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            for (video_format format : {VIDEO_FORMAT_BGRA, VIDEO_FORMAT_I420, VIDEO_FORMAT_NV12})
                benchmark::RegisterBenchmark(
                    (std::string("Filter") + get_video_format_name(format) + suffix).c_str(),
                    Filter, size, e, format)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
