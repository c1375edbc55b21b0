// Each effect's vector and scalar path on a full-HD frame, plus a plain copy as the memory
// bandwidth yardstick: bytes processed are reported so the rates compare directly.
#include "velEffect/Module.h"
#include "velEffect/effects/Solarize.h"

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

}  // namespace

BENCHMARK_MAIN();
