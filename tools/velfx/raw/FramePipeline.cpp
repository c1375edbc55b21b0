// The raw frame pipeline's threads: reading, rendering and writing batches of frames.
#include "raw/FramePipeline.h"

#include "io/Descriptors.h"
#include "blend/Blend.h"
#include "common/ErrorText.h"
#include "loader/SeedPeriod.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace velfx {

namespace {

using Clock = std::chrono::steady_clock;

// Frames smaller than this go to the workers several at a time, so that handing a frame
// over costs little beside rendering it, and more threads are never slower than one.
constexpr std::size_t kBatchBytes = 256 * 1024;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

FramePipeline::FramePipeline(std::vector<velLoader::EffectModule::Effect>& effects,
                             const RawStreamJob& job, RawInput& input, int output,
                             const std::string& outputName, StreamChecksums* checksums)
    : m_effects(effects), m_job(job), m_output(output), m_outputName(outputName),
      m_frameBytes(4 * static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height)),
      m_batchFrames(std::max<std::size_t>(1, kBatchBytes / m_frameBytes)),
      m_reader(input, m_frameBytes, m_batchFrames),
      m_progress(job.progress, kFrameProgress, input.BytesAhead() / m_frameBytes),
      m_handover(effects.size(), input.BytesAhead() / m_frameBytes, input.FirstFrame(),
                 job.everyWorker),
      m_checksums(checksums)
{
}

PipelineResult FramePipeline::Run()
{
    // A thread the system refuses (a process limit, address space) leaves the work to those
    // that did start; without the writer or any worker there is nothing to do.
    std::thread writer;
    std::vector<std::thread> workers;
    std::string refusal;
    try {
        workers.reserve(m_effects.size());
        writer = std::thread(&FramePipeline::Write, this);
        for (std::size_t w = 0; w < m_effects.size(); ++w)
            workers.emplace_back(&FramePipeline::Render, this, w);
    } catch (const std::system_error& error) {
        refusal = std::string("cannot start a thread: ") + std::strerror(error.code().value());
    } catch (const std::bad_alloc&) {  // a thread's own state, under an address-space limit
        refusal = "cannot start a thread: out of memory";
    }
    m_reader.StartHelper();
    m_handover.Start(workers.size());
    if (!writer.joinable() || workers.empty())
        Stop(refusal);
    else
        Read();
    for (std::thread& worker : workers)
        worker.join();
    if (writer.joinable())
        writer.join();
    PipelineResult result = m_handover.Result();
    m_progress.Finish(result.framesWritten);
    return result;
}

std::uint32_t FramePipeline::SeedOf(std::uint64_t frame) const
{
    return velLoader::StreamFrameSeed(m_job.seed, m_job.seedStep, m_job.firstFrame, frame);
}

// Ends the work at once: the reader leaves even a read that would wait for more input.
void FramePipeline::Stop(const std::string& error)
{
    m_handover.Stop(error);
    m_reader.Wake();
}

// The reader: waits for a slot, fills it from the input and publishes its frames to the
// workers.
void FramePipeline::Read()
{
    for (;;) {
        Slot* slot = m_handover.AwaitSlot();
        if (slot == nullptr)
            return;
        std::size_t have = 0;
        std::string error;
        const Clock::time_point start = Clock::now();
        const BatchReader::Fill fill = m_reader.FillSlot(*slot, have, error);
        if (fill == BatchReader::Fill::Stopped) {
            if (!error.empty())
                Stop(error);
            return;
        }
        if (m_checksums != nullptr)
            m_checksums->input.Update(slot->src.Bits(), have - have % m_frameBytes);
        const double seconds = Seconds(start);
        const bool ended = fill == BatchReader::Fill::Ended;
        if (!m_handover.Publish(slot, have / m_frameBytes, ended, have % m_frameBytes, seconds))
            return;
    }
}

// A worker: takes the batch assigned to it, renders it and finishes it. A batch goes to the
// worker the policy names (Handover), so workers beyond the few that keep up need never
// allocate an effect's field.
void FramePipeline::Render(std::size_t worker)
{
    CSEffect* effect = m_effects[worker].get();
    for (;;) {
        Slot* slot = m_handover.AwaitBatch(worker);
        const Clock::time_point start = Clock::now();
        if (slot == nullptr || !RenderBatch(*effect, *slot))
            return;
        m_handover.FinishBatch(worker, slot, Seconds(start));
    }
}

bool FramePipeline::RenderBatch(CSEffect& effect, Slot& slot)
{
    std::uint64_t frame = slot.firstFrame;
    long result = 0;
    try {
        slot.freshDestination = !slot.dst;
        if (!slot.dst)
            slot.dst = PixelMemory(m_batchFrames * m_frameBytes, kSlotPages);
        for (std::size_t i = 0; i < slot.frames && result == 0; ++i, ++frame) {
            CSImage src(slot.src.Bits() + i * m_frameBytes, m_job.width, m_job.height,
                        4 * m_job.width);
            CSImage dst(slot.dst.Bits() + i * m_frameBytes, m_job.width, m_job.height,
                        4 * m_job.width);
            result = effect.OnRender(&dst, &src, SeedOf(frame), 0, 0, 0);
            if (result == 0)
                velBlend::BlendWithSource(dst, src, m_job.blendWeight);
        }
    } catch (const std::bad_alloc&) {
        Stop("out of memory rendering frame " + std::to_string(frame));
        return false;
    }
    if (result != 0) {
        Stop("the effect failed on frame " + std::to_string(frame - 1) + " (result " +
             std::to_string(result) + ")");
        return false;
    }
    return true;
}

// The writer: sends the oldest slot out once it is rendered, then frees it. A slot being
// written belongs to the writer alone.
void FramePipeline::Write()
{
    std::uint64_t written = 0;
    for (;;) {
        Slot* slot = m_handover.AwaitRendered();
        if (slot == nullptr)
            return;
        const Clock::time_point start = Clock::now();
        if (!WriteAll(m_output, slot->dst.Bits(), slot->frames * m_frameBytes)) {
            Stop("cannot write " + m_outputName + ": " + velProcess::LastErrorText());
            return;
        }
        if (m_checksums != nullptr)
            m_checksums->output.Update(slot->dst.Bits(), slot->frames * m_frameBytes);
        const double seconds = Seconds(start);
        written += slot->frames;
        m_handover.Written(slot, seconds, written);
        m_progress.Update(written);
    }
}

}  // namespace velfx
