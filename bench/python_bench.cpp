// veleffect.apply against the module's own render of the same frame, in one run, on a 1080p
// frame and on a 16 x 16 one (where the binding's fixed cost shows): the module through the
// loader with one effect object reused (as velfx renders), and apply called through an
// embedded interpreter, into `out` and into a new array. At the end, each apply's time as a
// ratio to the render of the same effect and size: the binding's overhead.
#include "loader/EffectModule.h"

#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

struct FrameSize {
    const char* name;
    long width, height;
};
constexpr FrameSize kSizes[] = {{"1080p", 1920, 1080}, {"16x16", 16, 16}};
constexpr const char* kEffects[] = {"film-gain", "solarize", "splash"};

std::vector<unsigned char> SourceBytes(const FrameSize& size)
{
    std::vector<unsigned char> bytes(4 * size.width * size.height);
    unsigned int x = 12345;
    for (unsigned char& byte : bytes) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

const velLoader::EffectModule& Module()
{
    static const velLoader::EffectModule module(VEL_PYTHON_PACKAGE_DIR "/veleffect/velEffect.eft");
    return module;
}

// A frame in numpy's memory: numpy asks for huge pages for large arrays, and a render on
// other memory would differ by its TLB misses, not by the binding.
py::array_t<std::uint8_t> NumpyFrame(const FrameSize& size)
{
    py::array_t<std::uint8_t> frame({size.height, size.width, 4L});
    const std::vector<unsigned char> bytes = SourceBytes(size);
    std::memcpy(frame.mutable_data(), bytes.data(), bytes.size());
    return frame;
}

void ModuleRender(benchmark::State& state, const char* name, FrameSize size)
{
    py::array_t<std::uint8_t> source = NumpyFrame(size);
    py::array_t<std::uint8_t> target = NumpyFrame(size);
    CSImage src(source.mutable_data(), size.width, size.height, 4 * size.width);
    CSImage dst(target.mutable_data(), size.width, size.height, 4 * size.width);
    auto effect = Module().Create(Module().Find(name)->index);
    unsigned int seed = 0;
    // The first render allocates the field; the steady state is what a stream of frames sees.
    effect->OnRender(&dst, &src, seed++, 0, 0, 0);
    for (auto _ : state) {
        effect->OnRender(&dst, &src, seed++, 0, 0, 0);
        benchmark::ClobberMemory();
    }
}

void PythonApply(benchmark::State& state, const char* name, FrameSize size, bool intoOut)
{
    py::module_ veleffect = py::module_::import("veleffect");
    py::object apply = veleffect.attr("apply");
    py::array_t<std::uint8_t> frame = NumpyFrame(size);
    py::array_t<std::uint8_t> out = NumpyFrame(size);
    py::object none = py::none();
    unsigned int seed = 0;
    const py::object target = intoOut ? py::object(out) : none;
    apply(name, frame, py::arg("seed") = seed++, py::arg("out") = target);
    for (auto _ : state) {
        py::object result = apply(name, frame, py::arg("seed") = seed++, py::arg("out") = target);
        benchmark::DoNotOptimize(result.ptr());
    }
}

// "ModuleRender/splash/1080p", "PythonApply/splash/1080p/out".
std::string Name(const char* what, const char* effect, const FrameSize& size, const char* kind)
{
    std::string name = std::string(what) + "/" + effect + "/" + size.name;
    return kind ? name + "/" + kind : name;
}

// Keeps each run's time per iteration, to print the ratios once every benchmark has run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions, the median (reported after the repetitions) is the one kept.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                m_seconds[run.run_name.str()] = {run.GetAdjustedRealTime(),
                                                 run.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        std::printf("\napply against the module's own render (real time, CPU time):\n");
        for (const FrameSize& size : kSizes) {
            for (const char* name : kEffects) {
                const std::string module = Name("ModuleRender", name, size, nullptr);
                for (const char* kind : {"out", "new"}) {
                    const Times a = Find(Name("PythonApply", name, size, kind));
                    const Times b = Find(module);
                    if (a.real > 0 && b.real > 0)
                        std::printf("  %-5s %-10s into %s: %.3f, %.3f\n", size.name, name,
                                    std::strcmp(kind, "out") == 0 ? "`out`      " : "a new array",
                                    a.real / b.real, a.cpu / b.cpu);
                }
            }
        }
    }

private:
    struct Times {
        double real = 0;
        double cpu = 0;
    };
    Times Find(const std::string& name) const
    {
        const auto found = m_seconds.find(name);
        return found == m_seconds.end() ? Times{} : found->second;
    }
    std::map<std::string, Times> m_seconds;
};

}  // namespace

int main(int argc, char** argv)
{
    py::scoped_interpreter interpreter;
    py::module_::import("sys").attr("path").attr("insert")(0, VEL_PYTHON_PACKAGE_DIR);
    for (const FrameSize& size : kSizes) {
        for (const char* name : kEffects) {
            benchmark::RegisterBenchmark(Name("ModuleRender", name, size, nullptr).c_str(),
                                         ModuleRender, name, size)
                ->Unit(benchmark::kMicrosecond);
            for (const bool intoOut : {true, false})
                benchmark::RegisterBenchmark(
                    Name("PythonApply", name, size, intoOut ? "out" : "new").c_str(), PythonApply,
                    name, size, intoOut)
                    ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
}
