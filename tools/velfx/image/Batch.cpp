// Image batches: every name checked up front, then T workers, each with its own effect object,
// take the next image until none is left. A worker holds one image at a time, so memory stays
// at T images however many are given, and keeps its frames for the next one: the pages of a
// batch of equal sizes are faulted in once per worker.
#include "image/Batch.h"

#include "image/ImageFile.h"
#include "io/AsciiCase.h"
#include "io/Failure.h"
#include "io/FileIdentity.h"
#include "io/Progress.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace velfx {

namespace fs = std::filesystem;

namespace {

struct Planned {
    std::string input;
    std::string output;
    ImageFormat format;
};

using FileKey = std::pair<unsigned long long, unsigned long long>;  // device, inode

std::vector<Planned> Plan(const ImageBatchJob& job)
{
    std::vector<Planned> plan;
    std::map<std::string, const std::string*> byName;  // folded file name -> first image
    // Files, not paths: an output reached through a link or another spelling is caught too.
    // An image that does not exist fails when it is read; nothing can replace it.
    std::map<FileKey, const std::string*> inputs;
    for (const std::string& image : job.images) {
        const FileIdentity file = IdentifyPath(image);
        if (file.exists && !file.characterDevice)
            inputs.emplace(FileKey(file.device, file.inode), &image);
    }

    // Outputs by the entry each one replaces: links followed, the folder spelt one way.
    std::map<std::string, const std::string*> byTarget;

    for (const std::string& image : job.images) {
        const fs::path name = fs::path(image).filename();
        if (name.empty() || name == "." || name == "..")
            throw UsageError("'" + image + "' names no file");
        const std::string output = (fs::path(job.outDir) / name).string();
        ImageFormat format;
        try {
            format = FormatForOutput(name.string());
        } catch (const UsageError&) {
            throw UsageError("cannot tell the output format for '" + image +
                             "': its name must end in .png, .jpg or .jpeg");
        }
        const auto [first, added] = byName.emplace(AsciiLower(name.string()), &image);
        if (!added)
            throw UsageError("'" + *first->second + "' and '" + image +
                             "' would both be written to " + output);
        const std::string target = FollowLinks(output);
        if (!target.empty()) {
            std::error_code error;
            const fs::path entry = fs::weakly_canonical(target, error);
            if (!error) {
                const std::string key =
                    (entry.parent_path() / AsciiLower(entry.filename().string())).string();
                const auto [other, fresh] = byTarget.emplace(key, &image);
                if (!fresh)
                    throw UsageError("'" + *other->second + "' and '" + image +
                                     "' would both be written to " + target);
            }
        }
        const FileIdentity existing = IdentifyPath(output);
        const auto replaced = inputs.find(FileKey(existing.device, existing.inode));
        if (existing.exists && replaced != inputs.end())
            throw UsageError("the output " + output + " would replace the input '" +
                             *replaced->second + "'");
        plan.push_back({image, output, format});
    }
    return plan;
}

class Workers {
public:
    Workers(const ImageBatchJob& job, const std::vector<Planned>& plan)
        : m_job(job), m_plan(plan), m_progress(job.progress, kImageProgress, plan.size())
    {
        m_progress.Update(0);
    }

    void Work(CSEffect* effect)
    {
        ImageFrames frames;
        for (;;) {
            const std::size_t next = m_next.fetch_add(1);
            if (next >= m_plan.size())
                return;
            const Planned& image = m_plan[next];
            try {
                RenderImageFile(*effect, image.input, image.output, &image.format, m_job.seed,
                                m_job.blendWeight, m_job.pngCompression, frames);
                Done();
            } catch (const Failure& failure) {
                Report(failure.what());
            } catch (const std::bad_alloc&) {
                Report(image.input + ": out of memory");
            } catch (const std::exception& error) {
                Report(image.input + ": " + error.what());
            }
        }
    }

    // Ends the progress line and tells how many failed, once the workers have joined.
    std::size_t Finish()
    {
        m_progress.Finish(m_done, m_failed);
        return m_failed;
    }

private:
    void Done()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.Update(++m_done, m_failed);
    }

    // One report at a time, so that lines from different workers never interleave.
    void Report(const std::string& message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.Interleave(++m_done, ++m_failed, [&] {
            if (m_job.report)
                m_job.report(message);
        });
    }

    const ImageBatchJob& m_job;
    const std::vector<Planned>& m_plan;
    std::atomic<std::size_t> m_next{0};
    std::mutex m_mutex;
    // Guarded by m_mutex, read once the workers have joined:
    std::size_t m_done = 0;  // rendered or failed
    std::size_t m_failed = 0;
    Progress m_progress;
};

}  // namespace

void RenderImageFile(CSEffect& effect, const std::string& input, const std::string& output,
                     const ImageFormat* format, std::uint32_t seed, int blendWeight,
                     int pngCompression, ImageFrames& frames)
{
    ImageFormat read;
    ReadImage(input, frames.source, kMaxFramePixels, &read);
    CSImage& source = frames.source.Image();
    frames.result.Resize(source.Width(), source.Height());
    CSImage& result = frames.result.Image();
    // Cleared as a new frame is, so that a byte an effect leaves alone (Splash's byte 3 on
    // the scalar path) is never the previous image's: an output depends on its input alone.
    std::memset(
        result.GetBits(), 0,
        4 * static_cast<std::size_t>(result.Width()) * static_cast<std::size_t>(result.Height()));
    const long status = effect.OnRender(&result, &source, seed, 0, 0, 0);
    if (status != 0)
        throw Failure("the effect failed on " + input + " (result " + std::to_string(status) + ")");
    velBlend::BlendWithSource(result, source, blendWeight);
    WriteImage(output, format != nullptr ? *format : read, result, pngCompression);
}

std::size_t RenderImageBatch(const velLoader::EffectModule& module, const ImageBatchJob& job)
{
    const std::vector<Planned> plan = Plan(job);
    if (plan.empty())
        return 0;

    MakeFolders(job.outDir);

    const std::size_t count = std::min<std::size_t>(std::max(job.threads, 1u), plan.size());
    std::vector<velLoader::EffectModule::Effect> effects;
    for (std::size_t i = 0; i < count; ++i)
        effects.push_back(module.Create(job.effect));

    Workers workers(job, plan);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back(&Workers::Work, &workers, effects[i].get());
        } catch (const std::system_error&) {
            break;  // the workers already started take the whole batch
        }
    }
    workers.Work(effects[0].get());
    for (std::thread& thread : threads)
        thread.join();
    return workers.Finish();
}

}  // namespace velfx
