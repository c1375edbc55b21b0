// Each effect's vector and scalar path on a full-HD frame, plus a plain copy as the memory
// bandwidth yardstick: bytes processed are reported so the rates compare directly.
#include "velEffect/Module.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Solarize.h"
#include "velEffect/effects/Splash.h"
#include "velEffect/random/Random.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

constexpr long kWidth = 1920;
constexpr long kHeight = 1080;

struct Frames {
    CSImage src{kWidth, kHeight};
    CSImage dst{kWidth, kHeight};
    Frames()
    {
        unsigned int x = 12345;
        unsigned char* bits = src.GetBits();
        for (long i = 0; i < 4 * kWidth * kHeight; ++i) {
            x = x * 1103515245u + 12345u;
            bits[i] = static_cast<unsigned char>(x >> 16);
        }
    }
};

void Report(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * 2 * 4 * kWidth * kHeight);
}

void BM_Copy(benchmark::State& state)
{
    Frames frames;
    for (auto _ : state) {
        std::memcpy(frames.dst.GetBits(), frames.src.GetBits(), 4 * kWidth * kHeight);
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_Copy);

template <class Effect>
void BM_Effect(benchmark::State& state)
{
    g_useVector = static_cast<int>(state.range(0));
    Frames frames;
    auto effect = std::make_unique<Effect>();
    unsigned int seed = 0;
    for (auto _ : state) {
        effect->OnRender(&frames.dst, &frames.src, seed++, 0, 0, 0);
        benchmark::ClobberMemory();
    }
    Report(state);
    g_useVector = 1;
}
BENCHMARK_TEMPLATE(BM_Effect, CSolarizeEffect)->ArgName("vector")->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Effect, CFilmGrainEffect)->ArgName("vector")->Arg(1)->Arg(0);
BENCHMARK_TEMPLATE(BM_Effect, CSplashEffect)->ArgName("vector")->Arg(1)->Arg(0);

// Refilling a full-HD field (two values per pixel), the part of every random render that
// does not depend on the effect: the four-lane fill as used, a fill that calls NextRandom4
// step by step (one dependency chain), and the scalar generator.
void BM_Field(benchmark::State& state)
{
    const std::int32_t count = 2 * kWidth * kHeight;
    std::unique_ptr<std::int32_t[]> values(new std::int32_t[count]);
    unsigned int seed = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            FillRandom4(values.get(), count, seed++);
            break;
        case 1: {
            CRandom4 random;
            random.SeedRandom4(seed++);
            for (std::int32_t i = 0; i < count; i += 4)
                random.NextRandom4(values.get() + i);
            break;
        }
        default:
            FillRandom(values.get(), count, seed++);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * count * 4);
}
BENCHMARK(BM_Field)->ArgName("fill4_step4_scalar")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
