// The OBS Studio plug-in: three video filters, one per effect of velEffect.eft. Frames of
// asynchronous sources (media, cameras) are rendered on the CPU as they arrive; every other
// source is rendered by the GPU, read back, rendered, and drawn again a frame later.
#include "FrameFilter.h"

#include "blend/Blend.h"
#include "loader/EffectModule.h"
#include "loader/Folders.h"
#include "loader/LoadError.h"
#include "loader/SeedPeriod.h"
#include "velEffect/EffectCatalogue.h"

#include <graphics/graphics.h>
#include <graphics/vec4.h>
#include <obs-module.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("vel-obs", "en-US")

namespace {

struct FilterType {
    const char* id;
    int effectIndex;
    const char* nameKey;    // in the locale file
    const char* movingKey;  // the Moving pattern's explanation; null: Solarize draws no random
                            // values, so it has neither seed nor moving pattern
    bool moving;            // the default, as the editors have it: grain moves, as on film
};

// One filter per effect of the catalogue, by index.
template <std::size_t... Index>
constexpr std::array<FilterType, sizeof...(Index)> FilterTypesOf(std::index_sequence<Index...>)
{
    return {{{velCatalogue::kEffects[Index].folder, static_cast<int>(Index),
              velCatalogue::kEffects[Index].obsKey, velCatalogue::kEffects[Index].obsMovingKey,
              velCatalogue::kEffects[Index].movingByDefault}...}};
}
constexpr auto kFilterTypes =
    FilterTypesOf(std::make_index_sequence<static_cast<std::size_t>(velCatalogue::kEffectCount)>());

constexpr const char* kSeed = "seed";
constexpr const char* kMoving = "moving";
constexpr const char* kAmount = "amount";  // a percentage, as the editors show it

// Loaded once at module load; null when it could not be, and the filters pass frames.
std::shared_ptr<const velLoader::EffectModule> g_module;

// Beside the plug-in (a user's plug-in folder), then where the package puts it, then the
// library folder of the install prefix.
std::vector<std::string> ModuleCandidates()
{
    static const int anchor = 0;
    const std::string here = velLoader::LibraryDirectoryOf(&anchor);
    std::vector<std::string> candidates;
    if (!here.empty()) {
        candidates.push_back(here + "/" + velEffect::kModuleFileName);
        candidates.push_back(here + "/" VEL_LIBDIR_FROM_PLUGIN_DIR "/" +
                             std::string(velEffect::kModuleFileName));
    }
    candidates.push_back(velLoader::InstalledModulePath());
    return candidates;
}

class Filter {
public:
    Filter(obs_source_t* context, const FilterType& type, obs_data_t* settings)
        : m_context(context), m_type(type)
    {
        if (g_module)
            m_frames.reset(new velObs::FrameFilter(g_module));
        Update(settings);
    }

    ~Filter()
    {
        obs_enter_graphics();
        FreeGraphics();
        gs_texrender_destroy(m_texrender);
        obs_leave_graphics();
    }

    // From the UI thread, while frames render on the graphics thread.
    void Update(obs_data_t* settings)
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        m_seed = static_cast<std::uint32_t>(obs_data_get_int(settings, kSeed));
        m_moving = obs_data_get_bool(settings, kMoving);
        m_weight = velBlend::BlendWeight(double(obs_data_get_int(settings, kAmount)) / 100.0);
        // The first frame after a change shows the seed itself, as velfx's first frame does.
        m_count = 0;
    }

    obs_source_frame* FilterVideo(obs_source_frame* frame)
    {
        if (!m_frames || frame == nullptr)
            return frame;
        std::lock_guard<std::mutex> lock(m_renderMutex);
        int weight;
        const std::uint32_t seed = NextSeed(weight);
        const velObs::FrameResult result =
            m_frames->Render(*frame, m_type.effectIndex, seed, weight);
        if (result == velObs::FrameResult::kUnsupported && frame->format != m_reportedFormat) {
            m_reportedFormat = frame->format;
            blog(LOG_WARNING, "[vel-obs] %s: frames in %s pass unchanged",
                 obs_source_get_name(m_context), get_video_format_name(frame->format));
        } else if (result == velObs::FrameResult::kFailed) {
            ReportFailure(frame->width, frame->height);
        }
        return frame;
    }

    void Render()
    {
        obs_source_t* target = obs_filter_get_target(m_context);
        obs_source_t* parent = obs_filter_get_parent(m_context);
        // Asynchronous sources were rendered as their frames arrived.
        if (!m_frames || target == nullptr || parent == nullptr ||
            (obs_source_get_output_flags(parent) & OBS_SOURCE_ASYNC) != 0) {
            obs_source_skip_video_filter(m_context);
            return;
        }
        const std::uint32_t width = obs_source_get_base_width(target);
        const std::uint32_t height = obs_source_get_base_height(target);
        if (width == 0 || height == 0) {
            obs_source_skip_video_filter(m_context);
            return;
        }
        std::lock_guard<std::mutex> lock(m_renderMutex);
        // A source shown twice in one frame (preview and program, a projector) is rendered
        // once: the pattern steps once per frame of the video, not per view.
        const std::uint64_t frameTime = obs_get_video_frame_time();
        if (frameTime != m_lastFrameTime || width != m_width || height != m_height) {
            m_lastFrameTime = frameTime;
            if (!ReadBackAndRender(width, height)) {
                obs_source_skip_video_filter(m_context);
                return;
            }
        }
        if (!m_haveOutput) {
            obs_source_skip_video_filter(m_context);
            return;
        }
        gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
        gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), m_texture);
        while (gs_effect_loop(effect, "Draw"))
            gs_draw_sprite(m_texture, 0, width, height);
    }

private:
    // The seed of the next frame, and the amount's weight, read together.
    std::uint32_t NextSeed(int& weight)
    {
        std::lock_guard<std::mutex> lock(m_settingsMutex);
        weight = m_weight;
        if (!m_moving)
            return m_seed;
        return velLoader::StreamFrameSeed(m_seed, 1, 0, m_count++);
    }

    // Once per source: a frame it cannot render passes unchanged, and says so in the log once.
    void ReportFailure(std::uint32_t width, std::uint32_t height)
    {
        if (m_reportedFailure)
            return;
        m_reportedFailure = true;
        blog(LOG_WARNING, "[vel-obs] %s: cannot render a %ux%u frame; it passes unchanged",
             obs_source_get_name(m_context), width, height);
    }

    void FreeGraphics()
    {
        for (gs_stagesurf_t*& stage : m_stages) {
            gs_stagesurface_destroy(stage);
            stage = nullptr;
        }
        gs_texture_destroy(m_texture);
        m_texture = nullptr;
        m_staged = 0;
        m_haveOutput = false;
    }

    // Renders the target into a texture and stages it; maps the frame staged last time (so
    // that the GPU is never waited for), renders it on the CPU and uploads it for drawing.
    bool ReadBackAndRender(std::uint32_t width, std::uint32_t height)
    {
        if (width != m_width || height != m_height || m_texture == nullptr) {
            FreeGraphics();
            m_width = width;
            m_height = height;
            for (gs_stagesurf_t*& stage : m_stages)
                stage = gs_stagesurface_create(width, height, GS_BGRA);
            m_texture = gs_texture_create(width, height, GS_BGRA, 1, nullptr, GS_DYNAMIC);
            if (m_stages[0] == nullptr || m_stages[1] == nullptr || m_texture == nullptr) {
                FreeGraphics();
                return false;
            }
        }
        if (m_texrender == nullptr)
            m_texrender = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
        gs_texrender_reset(m_texrender);
        if (!gs_texrender_begin(m_texrender, width, height))
            return false;
        vec4 clear;
        vec4_zero(&clear);
        gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
        gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
        gs_blend_state_push();
        gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
        if (obs_source_process_filter_begin(m_context, GS_BGRA, OBS_NO_DIRECT_RENDERING))
            obs_source_process_filter_end(m_context, obs_get_base_effect(OBS_EFFECT_DEFAULT), width,
                                          height);
        gs_blend_state_pop();
        gs_texrender_end(m_texrender);

        const int slot = static_cast<int>(m_staged % 2);
        gs_stage_texture(m_stages[slot], gs_texrender_get_texture(m_texrender));
        ++m_staged;
        if (m_staged < 2)
            return true;
        std::uint8_t* data = nullptr;
        std::uint32_t linesize = 0;
        gs_stagesurf_t* previous = m_stages[1 - slot];
        if (!gs_stagesurface_map(previous, &data, &linesize))
            return true;
        const std::size_t row = std::size_t(4) * width;
        try {
            m_pixels.resize(row * height);
            for (std::uint32_t y = 0; y < height; ++y)
                std::memcpy(&m_pixels[y * row], data + std::size_t(y) * linesize, row);
            gs_stagesurface_unmap(previous);
            int weight;
            const std::uint32_t seed = NextSeed(weight);
            m_frames->RenderPixels(m_pixels.data(), width, height, std::uint32_t(row),
                                   m_type.effectIndex, seed, weight);
        } catch (const std::exception&) {
            ReportFailure(width, height);
            m_haveOutput = false;
            return false;
        }
        gs_texture_set_image(m_texture, m_pixels.data(), std::uint32_t(row), false);
        m_haveOutput = true;
        return true;
    }

    obs_source_t* const m_context;
    const FilterType& m_type;

    std::mutex m_settingsMutex;  // guards the four below
    std::uint32_t m_seed = 0;
    bool m_moving = false;
    int m_weight = velBlend::kFullWeight;
    std::uint64_t m_count = 0;

    std::mutex m_renderMutex;  // guards everything below
    std::unique_ptr<velObs::FrameFilter> m_frames;
    video_format m_reportedFormat = VIDEO_FORMAT_NONE;
    bool m_reportedFailure = false;
    gs_texrender_t* m_texrender = nullptr;
    gs_stagesurf_t* m_stages[2] = {nullptr, nullptr};
    gs_texture_t* m_texture = nullptr;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint64_t m_staged = 0;
    std::uint64_t m_lastFrameTime = ~std::uint64_t(0);
    bool m_haveOutput = false;
    std::vector<std::uint8_t> m_pixels;
};

template <int kType>
obs_source_info MakeInfo()
{
    const FilterType& type = kFilterTypes[kType];
    obs_source_info info{};
    info.id = type.id;
    info.type = OBS_SOURCE_TYPE_FILTER;
    // A video filter, not an asynchronous one: it is offered for every source with video.
    info.output_flags = OBS_SOURCE_VIDEO;
    info.get_name = [](void*) { return obs_module_text(kFilterTypes[kType].nameKey); };
    info.create = [](obs_data_t* settings, obs_source_t* context) -> void* {
        try {
            return new Filter(context, kFilterTypes[kType], settings);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    };
    info.destroy = [](void* data) { delete static_cast<Filter*>(data); };
    info.update = [](void* data, obs_data_t* settings) {
        static_cast<Filter*>(data)->Update(settings);
    };
    info.get_defaults = [](obs_data_t* settings) {
        obs_data_set_default_int(settings, kSeed, 0);
        obs_data_set_default_bool(settings, kMoving, kFilterTypes[kType].moving);
        obs_data_set_default_int(settings, kAmount, 100);
    };
    info.get_properties = [](void*) {
        const FilterType& type = kFilterTypes[kType];
        obs_properties_t* properties = obs_properties_create();
        if (type.movingKey != nullptr) {
            obs_properties_add_int(properties, kSeed, obs_module_text("Seed"), 0, INT_MAX, 1);
            obs_property_t* moving =
                obs_properties_add_bool(properties, kMoving, obs_module_text("Moving"));
            obs_property_set_long_description(moving, obs_module_text(type.movingKey));
        }
        obs_property_t* amount = obs_properties_add_int_slider(
            properties, kAmount, obs_module_text("Amount"), 0, 100, 1);
        obs_property_int_set_suffix(amount, " %");
        obs_property_set_long_description(amount, obs_module_text("Amount.Description"));
        return properties;
    };
    info.filter_video = [](void* data, obs_source_frame* frame) {
        return static_cast<Filter*>(data)->FilterVideo(frame);
    };
    info.video_render = [](void* data, gs_effect_t*) { static_cast<Filter*>(data)->Render(); };
    return info;
}

template <std::size_t... Type>
void RegisterFilters(std::index_sequence<Type...>)
{
    static const obs_source_info infos[] = {MakeInfo<static_cast<int>(Type)>()...};
    for (const obs_source_info& info : infos)
        obs_register_source(&info);
}

}  // namespace

bool obs_module_load(void)
{
    try {
        const std::string path = velLoader::FindModule(ModuleCandidates());
        g_module = std::make_shared<const velLoader::EffectModule>(path);
        for (const FilterType& type : kFilterTypes)
            if (g_module->Info(type.effectIndex) == nullptr)
                throw velLoader::LoadError(path + " has no effect " +
                                           std::to_string(type.effectIndex));
    } catch (const std::exception& error) {
        g_module.reset();
        // The filters still register, so that scenes that use them load and keep their
        // settings; they pass frames unchanged.
        blog(LOG_WARNING, "[vel-obs] %s; the filters pass frames unchanged", error.what());
    }
    RegisterFilters(std::make_index_sequence<kFilterTypes.size()>());
    return true;
}

void obs_module_unload(void)
{
    g_module.reset();
}
