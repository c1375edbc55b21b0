// A frei0r filter over one effect of velEffect.eft, built once per effect. The ten f0r_*
// functions are thin calls into one Instance class; the module is reached through its five
// exports only.
#include "EffectTexts.h"
#include "FilterTexts.h"
#include "FrameSeed.h"

#include "blend/Blend.h"
#include "common/StandardDescriptors.h"
#include "loader/EffectModule.h"
#include "loader/Folders.h"
#include "loader/LoadError.h"
#include "loader/SeedPeriod.h"

#include <velEffect/Exports.h>
#include <velEffect/SImage.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr int kEffectIndex = VEL_EFFECT_INDEX;
constexpr const char* kFilterName = VEL_FILTER_NAME;
// The parameters (kParams) and their indices (kSeed, kAnimated, kAmount) are the filter's
// FilterTexts.h, written from the catalogue's parameter lists.
constexpr int kParamCount = static_cast<int>(sizeof kParams / sizeof kParams[0]);
// Fractions of the seed parameter spread over this many seeds, after which patterns repeat.
constexpr std::uint32_t kSeedPeriod = velLoader::SeedPeriod(kEffectIndex);
constexpr const char* kModuleFile = velEffect::kModuleFileName;
constexpr unsigned long long kMaxPixels = velEffect::kMaxFramePixels;

// One line on stderr, named after the filter so that it can be told apart in a host's log.
// The same line twice in a row is said once: MLT tries a refused instance again at every
// frame.
void Report(const std::string& message)
{
    static std::mutex mutex;
    static std::string last;
    std::lock_guard<std::mutex> lock(mutex);
    if (message == last)
        return;
    last = message;
    std::fprintf(stderr, "%s: %s\n", kFilterName, message.c_str());
}

// The filter prints to the host's stderr. A host started with descriptor 2 closed would open
// its next file under that number, and the filter's line would land inside it; taken now,
// at load, the number holds /dev/null instead.
__attribute__((constructor)) void GuardStandardDescriptors()
{
    velProcess::OccupyClosedStandardDescriptors();
}

std::mutex g_moduleMutex;
// Dropped by f0r_deinit; every instance holds its own reference, so a host that calls
// f0r_deinit for one filter while another still renders (ffmpeg does) keeps the module loaded.
std::shared_ptr<const velLoader::EffectModule> g_module;

// Beside this filter, then in the library folder of the installed layout; never the loader's
// search path, which could hold any other file of that name, nor the working folder. When
// the loader cannot say where this filter is, the install prefix's library folder alone.
std::vector<std::string> ModuleCandidates()
{
    static const int anchor = 0;
    const std::string here = velLoader::LibraryDirectoryOf(&anchor);
    if (here.empty())
        return {velLoader::InstalledModulePath()};
    return {here + "/" + kModuleFile, here + "/" VEL_LIBDIR_FROM_FREI0R_DIR "/" + kModuleFile};
}

// Throws LoadError naming the file (or the files looked for) when the module cannot serve.
std::shared_ptr<const velLoader::EffectModule> LoadModule()
{
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    if (g_module)
        return g_module;
    const std::string path = velLoader::FindModule(ModuleCandidates());
    auto module = std::make_shared<const velLoader::EffectModule>(path);
    if (module->Info(kEffectIndex) == nullptr)
        throw velLoader::LoadError(path + " has no effect " + std::to_string(kEffectIndex));
    g_module = module;
    return module;
}

class Instance {
public:
    Instance(std::shared_ptr<const velLoader::EffectModule> module, long width, long height)
        : m_module(std::move(module)), m_width(width), m_height(height),
          m_bytes(static_cast<std::size_t>(4 * width) * static_cast<std::size_t>(height))
    {
        // The first effect object is made here, so a module that cannot make one fails the
        // construction rather than every frame. Without a module (GStreamer's scanner only, see
        // f0r_construct) the instance holds its parameters and renders nothing.
        if (m_module)
            m_free.push_back(NewWorker());
    }

    // The value behind a parameter index the caller has checked, of a const instance or not.
    template <class Self>
    static auto& ParamOf(Self& self, int index)
    {
        return index == kAmount ? self.m_amount : index == kSeed ? self.m_seed : self.m_animated;
    }

    void SetParam(int index, double value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ParamOf(*this, index) = value;
    }

    double GetParam(int index) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ParamOf(*this, index);
    }

    void Update(double time, const std::uint32_t* in, std::uint32_t* out)
    {
        const auto* source = reinterpret_cast<const unsigned char*>(in);
        auto* target = reinterpret_cast<unsigned char*>(out);
        std::uint32_t seed;
        int weight;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            weight = velBlend::BlendWeight(m_amount);
            seed = SeedFromParam(m_seed, kSeedPeriod);
            if (m_animated >= 0.5) {
                std::int64_t key;
                seed = TimeKey(time, key) ? FrameSeedAtTime(seed, key)
                                          : FrameSeedAtCount(seed, m_untimedFrames++);
            }
        }
        // Hosts may hand the same buffer twice; the effects read pixels around the one they
        // write, so they must read from a copy then.
        const bool inPlace = source < target + m_bytes && target < source + m_bytes;
        std::unique_ptr<Worker> worker;
        const unsigned char* input = source;
        try {
            worker = TakeWorker();
            if (inPlace) {
                worker->copy.assign(source, source + m_bytes);
                input = worker->copy.data();
            } else {
                // Every byte of the output is defined before the effect runs: an effect that
                // leaves a byte alone (Splash's scalar path keeps byte 3) must not show what the
                // host's buffer held before.
                std::memcpy(target, source, m_bytes);
            }
            CSImage src(const_cast<unsigned char*>(input), m_width, m_height, 4 * m_width);
            CSImage dst(target, m_width, m_height, 4 * m_width);
            if (worker->effect->OnRender(&dst, &src, seed, 0, 0, 0) != 0)
                throw std::runtime_error("the effect refused the frame");
            velBlend::BlendWithSource(dst, src, weight);
        } catch (const std::bad_alloc&) {
            PassUnchanged(input, target, "out of memory");
        } catch (const std::exception& error) {
            PassUnchanged(input, target, error.what());
        }
        if (worker)
            GiveWorker(std::move(worker));
    }

private:
    struct Worker {
        velLoader::EffectModule::Effect effect;
        std::vector<unsigned char> copy;  // the input, when the host renders in place
    };

    std::unique_ptr<Worker> NewWorker() const
    {
        if (!m_module)
            throw std::runtime_error("no effect module");
        return std::unique_ptr<Worker>(new Worker{m_module->Create(kEffectIndex), {}});
    }

    // An effect object rebuilds its random field in place, so each one renders on one thread
    // at a time: a caller takes a free one, or makes one when all are busy. The pool thus
    // never holds more objects than the most callers that were ever inside at once.
    std::unique_ptr<Worker> TakeWorker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                std::unique_ptr<Worker> worker = std::move(m_free.back());
                m_free.pop_back();
                return worker;
            }
        }
        return NewWorker();
    }

    void GiveWorker(std::unique_ptr<Worker> worker)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(worker));
    }

    // The frame goes out as it came in; the reason is told once per instance, not per frame.
    void PassUnchanged(const unsigned char* input, unsigned char* target, const std::string& why)
    {
        if (input != target)
            std::memmove(target, input, m_bytes);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failureReported)
            Report("cannot render a " + std::to_string(m_width) + "x" + std::to_string(m_height) +
                   " frame (" + why + "); frames that fail pass unchanged");
        m_failureReported = true;
    }

    const std::shared_ptr<const velLoader::EffectModule> m_module;
    const long m_width;
    const long m_height;
    const std::size_t m_bytes;

    mutable std::mutex m_mutex;  // guards everything below
    double m_seed = 0.0;
    double m_animated = 0.0;
    double m_amount = 1.0;  // the module's result as it is
    std::uint64_t m_untimedFrames = 0;
    bool m_failureReported = false;
    std::vector<std::unique_ptr<Worker>> m_free;
};

}  // namespace

#define VEL_F0R_EXPORT extern "C" __attribute__((visibility("default")))

// Nothing to set up: the module is loaded by the first instance. Hosts ask for the info
// without f0r_init (MLT does) and keep what it said (GStreamer, in its registry, until the
// filter file changes), so the info never depends on the module.
VEL_F0R_EXPORT int f0r_init(void)
{
    return 1;
}

VEL_F0R_EXPORT void f0r_deinit(void)
{
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    g_module.reset();
}

VEL_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info)
{
    info->name = VEL_EFFECT_NAME;
    info->author = "velEffect";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = VEL_VERSION_MAJOR;
    info->minor_version = VEL_VERSION_MINOR;
    info->num_params = kParamCount;
    info->explanation = kWhat;
}

// GStreamer offers a frei0r double as a property from 0 to 1 only, so its users get the seed
// described in that range. Its registry scan and its programs have the library loaded.
bool InGstreamer()
{
    return dlsym(RTLD_DEFAULT, "gst_init") != nullptr;
}

VEL_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index)
{
    if (index < 0 || index >= kParamCount)
        return;
    info->name = kParams[index].name;
    info->type = kParams[index].type;
    if (index == kSeed) {
        // Built once: hosts keep the pointer.
        const std::string period = std::to_string(kSeedPeriod);
        // The sentences are laid out as they read, not by the operators.
        // clang-format off
        static const std::string anyHost =
            std::string("Picks the ") + kPattern + ": every seed gives its own. From 1 on, the "
            "whole part is the seed, as velfx --seed takes it (seeds " + period + " apart give "
            "the same " + kPattern + "); a value between 0 and 1 picks one of those " + period;
        static const std::string gstreamer =
            std::string("Picks the ") + kPattern + ": every value from 0 to 1 gives its own, "
            "and values 1/" + period + " apart already differ";
        // clang-format on
        info->explanation = InGstreamer() ? gstreamer.c_str() : anyHost.c_str();
    } else if (index == kAnimated) {
        info->explanation = kMovingText;
    } else if (index == kAmount) {
        info->explanation = kAmountText;
    }
}

VEL_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    const unsigned long long pixels = static_cast<unsigned long long>(width) * height;
    if (pixels == 0 || pixels > kMaxPixels) {
        Report("cannot render frames of " + std::to_string(width) + "x" + std::to_string(height) +
               " (1 to " + std::to_string(kMaxPixels) + " pixels)");
        return nullptr;
    }
    try {
        std::shared_ptr<const velLoader::EffectModule> module;
        try {
            module = LoadModule();
        } catch (const velLoader::LoadError&) {
            // GStreamer's registry scanner builds one instance of each filter to read its
            // parameters, drops a filter whose instance fails, and keeps that in its registry
            // until the filter file changes: a module missing at that moment would hide the
            // filter for good. The scanner renders nothing, so it gets an instance without a
            // module; every other host is refused, with the line naming the missing file.
            if (std::strcmp(program_invocation_short_name, "gst-plugin-scanner") != 0)
                throw;
        }
        return new Instance(module, static_cast<long>(width), static_cast<long>(height));
    } catch (const std::bad_alloc&) {
        Report("out of memory");
    } catch (const std::exception& error) {
        Report(error.what());
    }
    return nullptr;
}

VEL_F0R_EXPORT void f0r_destruct(f0r_instance_t instance)
{
    delete static_cast<Instance*>(instance);
}

VEL_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    if (instance != nullptr && param != nullptr && index >= 0 && index < kParamCount)
        static_cast<Instance*>(instance)->SetParam(index, *static_cast<const double*>(param));
}

VEL_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    if (instance != nullptr && param != nullptr && index >= 0 && index < kParamCount)
        *static_cast<double*>(param) = static_cast<const Instance*>(instance)->GetParam(index);
}

VEL_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                               uint32_t* outframe)
{
    if (instance != nullptr && inframe != nullptr && outframe != nullptr)
        static_cast<Instance*>(instance)->Update(time, inframe, outframe);
}

VEL_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                const uint32_t*, const uint32_t*, uint32_t* outframe)
{
    f0r_update(instance, time, inframe1, outframe);
}
