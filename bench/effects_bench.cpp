// Each effect on the scalar path and on every vector level the processor has, the field fill
// alone, and a plain copy of the same frame as the memory yardstick, at 1080p and at 4K.
// bench/report turns the times into ratios to the copy of the same size from the same run.
#include "velEffect/Module.h"
#include "velEffect/cpu/KernelTable.h"
#include "velEffect/cpu/VectorLevel.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Solarize.h"
#include "velEffect/effects/Splash.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct FrameSize {
    const char* name;
    long width, height;
};
constexpr FrameSize kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};

struct Frames {
    CSImage src;
    CSImage dst;
    explicit Frames(const FrameSize& size)
        : src(size.width, size.height), dst(size.width, size.height)
    {
        unsigned int x = 12345;
        unsigned char* bits = src.GetBits();
        for (long i = 0; i < 4 * size.width * size.height; ++i) {
            x = x * 1103515245u + 12345u;
            bits[i] = static_cast<unsigned char>(x >> 16);
        }
        std::memset(dst.GetBits(), 0, static_cast<std::size_t>(4 * size.width * size.height));
    }
};

// Frame bytes read and written, the same count for every entry, so the rates compare.
void Report(benchmark::State& state, const FrameSize& size)
{
    state.SetBytesProcessed(state.iterations() * 2 * 4 * size.width * size.height);
}

void Copy(benchmark::State& state, FrameSize size)
{
    Frames frames(size);
    for (auto _ : state) {
        std::memcpy(frames.dst.GetBits(), frames.src.GetBits(),
                    static_cast<std::size_t>(4 * size.width * size.height));
        benchmark::ClobberMemory();
    }
    Report(state, size);
}

// Row `row` of the kernel table through the effect's own Apply: the scalar set (row 0) or a
// vector level (row 1 + level), chosen by g_useVector and g_vectorLevelLimit as a test does.
template <class Effect>
void Render(benchmark::State& state, FrameSize size, int row)
{
    g_useVector = row > 0 ? 1 : 0;
    g_vectorLevelLimit = row - 1;
    Frames frames(size);
    auto effect = std::make_unique<Effect>();
    unsigned int seed = 0;
    // The first render allocates the field and faults its pages in; every later frame of the
    // same size reuses it, and that steady state is what the loop times. Left in, the first
    // render's faults came to a third of a short 4K run.
    effect->OnRender(&frames.dst, &frames.src, seed++, 0, 0, 0);
    for (auto _ : state) {
        effect->OnRender(&frames.dst, &frames.src, seed++, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    Report(state, size);
    g_useVector = 1;
    g_vectorLevelLimit = -1;
}

// The field of a frame of this size refilled by the row's fill, the part of every random
// render that does not depend on the effect.
void Fill(benchmark::State& state, FrameSize size, int row)
{
    const FillEntry fill = KernelSetAt(row).fill;
    const std::int32_t count = 2 * size.width * size.height;
    std::unique_ptr<std::int32_t[]> values(new std::int32_t[count]());
    unsigned int seed = 0;
    for (auto _ : state) {
        fill(values.get(), count, seed++);
        benchmark::ClobberMemory();
    }
    Report(state, size);
}

// Names are effect/size/path, path being the row's name (scalar or a level); bench/report
// reads them.
void RegisterAll()
{
    const int rows = 2 + SupportedVectorLevel();  // the scalar row and the levels up to it
    for (const FrameSize& size : kSizes) {
        const std::string at = std::string("/") + size.name + "/";
        benchmark::RegisterBenchmark(("copy" + at + "memcpy").c_str(), Copy, size);
        for (int row = 0; row < rows; ++row) {
            const std::string path = KernelSetAt(row).name;
            benchmark::RegisterBenchmark(("solarize" + at + path).c_str(), Render<CSolarizeEffect>,
                                         size, row);
            benchmark::RegisterBenchmark(("film-gain" + at + path).c_str(),
                                         Render<CFilmGrainEffect>, size, row);
            benchmark::RegisterBenchmark(("splash" + at + path).c_str(), Render<CSplashEffect>,
                                         size, row);
            benchmark::RegisterBenchmark(("fill" + at + path).c_str(), Fill, size, row);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
