// veleffect._veleffect: velEffect.eft loaded through the loader, its catalogue, and stacks of
// frames rendered on several threads with the GIL released. The Python side shapes what the
// user passes into the stacks this takes; this side checks again what memory safety needs.
#include "blend/Amount.h"
#include "blend/Blend.h"
#include "loader/EffectModule.h"
#include "loader/FrameSize.h"
#include "loader/LoadError.h"
#include "loader/SeedPeriod.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

using velLoader::EffectInfo;
using velLoader::EffectModule;

// An effect keeps the random field of its last frame, 8 bytes a pixel, until its next render.
// The objects kept between calls hold at most this many pixels' fields together (those of one
// 4K frame, or four 1080p ones, 66 MB); the rest are closed after their render, so that one
// large stack or frame does not hold its fields for the rest of the process.
constexpr unsigned long long kKeptFieldPixels = 3840ull * 2160ull;

// A failure the user should see as MemoryError, with words of its own.
struct FrameTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The effect objects of one module, kept between calls: creating one per call would allocate
// and fault in a new field for every frame. An object renders on one thread at a time, so a
// caller takes a free one or makes one.
class EffectPool {
public:
    explicit EffectPool(std::shared_ptr<const EffectModule> module) : m_module(std::move(module)) {}

    EffectModule::Effect Take(int index)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            std::vector<Kept>& free = m_free[index];
            if (!free.empty()) {
                Kept kept = std::move(free.back());
                free.pop_back();
                m_keptPixels -= kept.pixels;
                return std::move(kept.effect);
            }
        }
        return m_module->Create(index);
    }

    // `pixels`: the size of the frames the object rendered last, and so of its field.
    void Give(int index, EffectModule::Effect effect, unsigned long long pixels)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (pixels > kKeptFieldPixels - m_keptPixels)
            return;
        m_keptPixels += pixels;
        m_free[index].push_back({std::move(effect), pixels});
    }

    const EffectModule& Module() const { return *m_module; }

private:
    struct Kept {
        EffectModule::Effect effect;
        unsigned long long pixels;
    };

    std::shared_ptr<const EffectModule> m_module;
    std::mutex m_mutex;  // guards everything below
    std::map<int, std::vector<Kept>> m_free;
    unsigned long long m_keptPixels = 0;
};

// Loaded once, under the GIL, and never unloaded: a thread the interpreter does not wait for
// may still be rendering with one of its objects while the process exits.
EffectPool* g_pool = nullptr;

void Load(const std::string& path)
{
    if (!g_pool) {
        auto module = std::make_shared<const EffectModule>(velLoader::FindModule({path}));
        g_pool = new EffectPool(std::move(module));
    }
}

EffectPool& Pool()
{
    if (!g_pool)
        throw std::logic_error("the effect module is not loaded");
    return *g_pool;
}

const EffectInfo& Known(const EffectModule& module, const EffectInfo* info, const std::string& text)
{
    if (info == nullptr)
        throw py::value_error(module.UnknownEffect(text));
    return *info;
}

// One stack of frames as the module walks it: frame i starts at bits + i * frameStride, its
// rows pitch bytes apart, four bytes a pixel.
struct Stack {
    unsigned char* bits;
    py::ssize_t frameStride;
    py::ssize_t pitch;
};

// What the Python side promises: (N, H, W, 4) uint8, channels and pixels packed, rows at
// least a row apart. Frames of a destination must not overlap one another.
void CheckType(const py::array& array, const char* what)
{
    if (!py::isinstance<py::array_t<std::uint8_t>>(array) || array.ndim() != 4 ||
        array.shape(3) != 4)
        throw py::type_error(std::string(what) + " must be a (N, H, W, 4) uint8 array");
}

// numpy gives an empty array strides of 0, so only a stack that holds pixels is checked.
Stack Checked(const py::array& array, const char* what, bool destination)
{
    const py::ssize_t height = array.shape(1);
    const py::ssize_t width = array.shape(2);
    const py::ssize_t row = 4 * width;
    // numpy gives any stride to an axis of length 1; the module needs a real one.
    const py::ssize_t pitch = height > 1 ? array.strides(1) : row;
    const py::ssize_t frame = array.shape(0) > 1 ? array.strides(0) : pitch * height;
    const bool packed = array.strides(3) == 1 && (width <= 1 || array.strides(2) == 4);
    const bool rowsApart = pitch >= row;
    const bool framesApart = !destination || frame >= pitch * (height - 1) + row;
    if (!packed || !rowsApart || !framesApart)
        throw py::value_error(std::string(what) + " has a layout the module cannot walk");
    if (destination && !array.writeable())
        throw py::value_error(std::string(what) + " is read-only");
    return {static_cast<unsigned char*>(const_cast<void*>(array.data())), frame, pitch};
}

struct RenderJob {
    int index;
    Stack src;
    Stack dst;
    std::size_t frames;
    long width;
    long height;
    std::uint32_t seed;
    std::uint32_t seedStep;
    std::uint64_t firstFrame;
    int weight;  // the amount, as the blend's weight
};

// Takes frames from `next` until none is left or another worker failed. The first failure
// is kept for the caller.
void Work(CSEffect& effect, const RenderJob& job, std::atomic<std::size_t>& next,
          std::atomic<bool>& failed, std::exception_ptr& error, std::mutex& errorMutex)
{
    try {
        for (std::size_t i = next++; i < job.frames && !failed; i = next++) {
            CSImage src(job.src.bits + static_cast<py::ssize_t>(i) * job.src.frameStride, job.width,
                        job.height, static_cast<long>(job.src.pitch));
            CSImage dst(job.dst.bits + static_cast<py::ssize_t>(i) * job.dst.frameStride, job.width,
                        job.height, static_cast<long>(job.dst.pitch));
            const std::uint32_t seed =
                velLoader::StreamFrameSeed(job.seed, job.seedStep, job.firstFrame, i);
            const long result = effect.OnRender(&dst, &src, seed, 0, 0, 0);
            if (result != 0)
                throw std::runtime_error("the effect failed on frame " + std::to_string(i) +
                                         " (result " + std::to_string(result) + ")");
            // The Python side never hands a source that shares memory with its destination.
            velBlend::BlendWithSource(dst, src, job.weight);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(errorMutex);
        if (!error)
            error = std::current_exception();
        failed = true;
    }
}

void Render(EffectPool& pool, const RenderJob& job, unsigned threads)
{
    const std::size_t workers = std::clamp<std::size_t>(threads, 1, job.frames);
    const unsigned long long pixels =
        static_cast<unsigned long long>(job.width) * static_cast<unsigned long long>(job.height);
    std::vector<EffectModule::Effect> effects;
    for (std::size_t i = 0; i < workers; ++i)
        effects.push_back(pool.Take(job.index));

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    {
        py::gil_scoped_release unlocked;
        std::vector<std::thread> started;
        for (std::size_t i = 1; i < workers; ++i) {
            try {
                started.emplace_back(Work, std::ref(*effects[i]), std::cref(job), std::ref(next),
                                     std::ref(failed), std::ref(error), std::ref(errorMutex));
            } catch (const std::system_error&) {
                break;  // the workers already started take the whole stack
            }
        }
        Work(*effects[0], job, next, failed, error, errorMutex);
        for (std::thread& thread : started)
            thread.join();
    }
    for (EffectModule::Effect& effect : effects)
        pool.Give(job.index, std::move(effect), pixels);
    if (error)
        std::rethrow_exception(error);
}

}  // namespace

PYBIND11_MODULE(_veleffect, m)
{
    m.doc() = "velEffect.eft loaded from beside this extension; see the veleffect package";

    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const velLoader::LoadError& failure) {
            PyErr_SetString(PyExc_OSError, failure.what());
        } catch (const FrameTooLarge& failure) {
            PyErr_SetString(PyExc_MemoryError, failure.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, "out of memory rendering the frames");
        }
    });

    // Loads `path` unless a module is loaded already.
    m.def("load", &Load);

    // (index, name, description, seed period or None) for every effect.
    m.def("effects", []() {
        std::vector<std::tuple<int, std::string, std::string, std::optional<std::uint32_t>>> list;
        for (const EffectInfo& info : Pool().Module().Effects()) {
            const std::uint32_t period = velLoader::SeedPeriod(info.index);
            list.emplace_back(info.index, info.name, info.description,
                              period ? std::optional<std::uint32_t>(period) : std::nullopt);
        }
        return list;
    });

    m.def("find_effect", [](const std::string& text) {
        const EffectModule& module = Pool().Module();
        return Known(module, module.Find(text), text).index;
    });

    // The words and values of velfx --amount (blend/Amount.h): the rule the refusals state,
    // and the blend's weight of an amount as text or as a number, None for none.
    m.attr("AMOUNT_RULE") = velBlend::kAmountRule;
    m.def("amount_text_weight", &velBlend::AmountTextWeight);
    m.def("amount_weight", &velBlend::AmountWeight);

    m.def("check_frame_size", [](unsigned long long width, unsigned long long height) {
        const std::string problem = velLoader::FrameSizeProblem(width, height);
        if (!problem.empty())
            throw FrameTooLarge(problem);
    });

    m.def(
        "render",
        [](int index, const py::array& src, const py::array& dst, std::uint32_t seed,
           std::uint32_t seedStep, std::uint64_t firstFrame, int weight, unsigned threads) {
            EffectPool& pool = Pool();
            Known(pool.Module(), pool.Module().Info(index), std::to_string(index));
            CheckType(src, "the source");
            CheckType(dst, "the destination");
            for (int axis = 0; axis < 3; ++axis)
                if (src.shape(axis) != dst.shape(axis))
                    throw py::value_error("the source and the destination differ in shape");
            const py::ssize_t frames = src.shape(0);
            const py::ssize_t height = src.shape(1);
            const py::ssize_t width = src.shape(2);
            const std::string problem = velLoader::FrameSizeProblem(
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
            if (!problem.empty())
                throw FrameTooLarge(problem);
            if (frames == 0 || height == 0 || width == 0)
                return;
            const Stack source = Checked(src, "the source", false);
            const Stack target = Checked(dst, "the destination", true);
            Render(pool,
                   RenderJob{index, source, target, static_cast<std::size_t>(frames),
                             static_cast<long>(width), static_cast<long>(height), seed, seedStep,
                             firstFrame, weight},
                   threads);
        },
        py::arg("index"), py::arg("src"), py::arg("dst"), py::arg("seed"), py::arg("seed_step"),
        py::arg("first_frame"), py::arg("weight"), py::arg("threads"));
}
