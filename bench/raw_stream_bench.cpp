// velfx's raw frame pipeline, file to file, against a plain copy of the same file through the
// same buffer size: how close a stream of full-HD frames comes to the cost of moving its bytes.
#include "raw/RawStream.h"
#include "loader/EffectModule.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr long kWidth = 1920;
constexpr long kHeight = 1080;
constexpr int kFrames = 24;
// Four bytes a pixel: 4 * 1920 * 1080 = 8,294,400 bytes a frame, so the 24 frames make a file of
// 199,065,600 bytes.
constexpr std::size_t kFrameBytes = 4 * kWidth * kHeight;

// A stream of kFrames frames in a temporary folder, removed at exit.
struct StreamFiles {
    std::string folder;
    std::string input;
    std::string output;

    StreamFiles()
    {
        // A writable array, because mkdtemp replaces the X's in place with the name it picked.
        char pattern[] = "/tmp/velfx-bench-XXXXXX";
        folder = mkdtemp(pattern);
        input = folder + "/in.raw";
        output = folder + "/out.raw";
        std::vector<unsigned char> frame(kFrameBytes);
        // The fixed seed gives the same noise in every run, so timings compare across runs.
        unsigned int x = 7;
        for (unsigned char& byte : frame) {
            x = x * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(x >> 16);
        }
        std::FILE* file = std::fopen(input.c_str(), "wb");
        for (int i = 0; i < kFrames; ++i)
            std::fwrite(frame.data(), 1, frame.size(), file);
        std::fclose(file);
    }
    ~StreamFiles()
    {
        // The files go first, since rmdir removes only an empty folder.
        std::remove(input.c_str());
        std::remove(output.c_str());
        rmdir(folder.c_str());
    }
};

const StreamFiles& Files()
{
    // Built on the first call and shared by both benchmarks, which therefore read the same input
    // and overwrite the same output.
    static const StreamFiles files;
    return files;
}

void Report(benchmark::State& state)
{
    // The 2 counts each byte once read and once written: 398,131,200 bytes an iteration.
    state.SetBytesProcessed(state.iterations() * 2 * kFrames *
                            static_cast<std::int64_t>(kFrameBytes));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                                               benchmark::Counter::kIsRate);
}

void BM_CopyFile(benchmark::State& state)
{
    std::vector<unsigned char> buffer(kFrameBytes);
    for (auto _ : state) {
        std::FILE* in = std::fopen(Files().input.c_str(), "rb");
        std::FILE* out = std::fopen(Files().output.c_str(), "wb");
        // The input is a whole number of buffers, so the read that ends the loop finds no bytes
        // and no partial frame is dropped.
        while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size())
            std::fwrite(buffer.data(), 1, buffer.size(), out);
        std::fclose(in);
        std::fclose(out);
    }
    Report(state);
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: effect index, worker threads.
void BM_RawStream(benchmark::State& state)
{
    // Static, so the module is loaded once for all argument pairs and repeated calls.
    static const velLoader::EffectModule module(VEL_MODULE_PATH);
    velfx::RawStreamJob job;
    job.effect = static_cast<int>(state.range(0));
    job.width = kWidth;
    job.height = kHeight;
    job.threads = static_cast<unsigned>(state.range(1));
    job.input = Files().input;
    job.output = Files().output;
    for (auto _ : state)
        velfx::RenderRawStream(module, job);
    Report(state);
}
// The product gives six runs, three effects by two thread counts. Wall time is used because work
// on other threads would not show in the calling thread's CPU time.
BENCHMARK(BM_RawStream)
    ->ArgNames({"effect", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
