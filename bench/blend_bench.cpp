// The amount's blend on the scalar row and every vector level the processor has, beside a
// plain copy of the same frame as the memory yardstick, at 1080p and at 4K. The blend reads two
// frames and writes one, so its floor is one and a half copies.
#include "blend/Blend.h"
#include "blend/BlendKernels.h"
#include "velEffect/cpu/VectorLevel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct FrameSize {
    const char* name;
    long width, height;
};
constexpr FrameSize kSizes[] = {{"1080p", 1920, 1080}, {"4K", 3840, 2160}};

struct Frames {
    std::vector<unsigned char> result, source;
    explicit Frames(const FrameSize& size)
        : result(static_cast<std::size_t>(4 * size.width * size.height)), source(result.size())
    {
        unsigned int x = 12345;
        for (std::size_t i = 0; i < result.size(); ++i) {
            x = x * 1103515245u + 12345u;
            result[i] = static_cast<unsigned char>(x >> 16);
            source[i] = static_cast<unsigned char>(x >> 8);
        }
    }
};

void Copy(benchmark::State& state, FrameSize size)
{
    Frames frames(size);
    for (auto _ : state) {
        std::memcpy(frames.result.data(), frames.source.data(), frames.result.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 *
                            static_cast<std::int64_t>(frames.result.size()));
}

// Weight 128, amount 0.5; every weight but 256 runs the same instructions.
void Blend(benchmark::State& state, FrameSize size, int row)
{
    Frames frames(size);
    const KernelFrame frame{frames.result.data(), frames.source.data(), size.width,
                            size.height,          4 * size.width,       4 * size.width};
    const velBlend::BlendKernel kernel = velBlend::BlendKernelAt(row).blend;
    for (auto _ : state) {
        kernel(frame, 128);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 3 *
                            static_cast<std::int64_t>(frames.result.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const FrameSize& size : kSizes) {
        const std::string at = std::string("/") + size.name + "/";
        benchmark::RegisterBenchmark(("copy" + at + "memcpy").c_str(), Copy, size);
        for (int row = 0; row < 2 + SupportedVectorLevel(); ++row)
            benchmark::RegisterBenchmark(("blend" + at + velBlend::BlendKernelAt(row).name).c_str(),
                                         Blend, size, row);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
