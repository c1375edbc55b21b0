// The raw frame pipeline: this thread reads batches of frames into slots (a large read from
// a file in two halves at once, with a helper: SplitReader), T workers (one effect object
// each) render them, and a writer thread sends them out in order. A slot's source buffer
// goes back to the reader as soon as its batch is rendered, and its destination once
// written; a buffer is made only when no free one is left. So memory stays within T + 2
// buffers of each kind however long the stream is, within what the input has filled when
// it is short, and one worker keeps all three stages going with two of each. Workers beyond
// the first join only while the times measured say they pay for the memory they touch
// (FramePipeline::JoinPays).
#include "raw/RawStream.h"

#include "raw/Cksum.h"
#include "io/Failure.h"
#include "io/Descriptors.h"
#include "io/FileIdentity.h"
#include "io/ReplacementFile.h"
#include "io/Wakeup.h"
#include "raw/FrameBuffer.h"
#include "raw/Manifest.h"
#include "io/Progress.h"
#include "raw/RawInput.h"
#include "raw/SplitRead.h"
#include "io/Machine.h"
#include "loader/SeedPeriod.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace velfx {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond the batches being rendered, one slot is being read and one written; also the
// rendered batches that may wait for the writer before reading pauses.
constexpr unsigned kSpareSlots = 2;
// Frames smaller than this go to the workers several at a time, so that handing a frame
// over costs little beside rendering it, and more threads are never slower than one.
constexpr std::size_t kBatchBytes = 256 * 1024;
// A slot of a 1080p or 4K frame is touched fresh once and then reused for the whole stream:
// on huge pages that costs a fault per 2 MiB instead of one per 4 KiB. Measured against small
// pages (interleaved, from the page cache), one thread rendered 4K Solarize in half the time
// and 1080p streams about a fifth faster; with several threads at 4K the tails grew longer.
constexpr PixelMemory::Pages kSlotPages = PixelMemory::Pages::Huge;
// Reads of a regular file this large go in two halves at once (SplitReader); below it the
// hand-over would cost more than the second half saves.
constexpr std::size_t kSplitBytes = 4 << 20;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Time spent on a stage's batches, their frames and their count.
struct Timing {
    std::uint64_t frames = 0;
    double seconds = 0;
    std::size_t batches = 0;

    void Add(std::size_t batchFrames, double batchSeconds)
    {
        frames += batchFrames;
        seconds += batchSeconds;
        ++batches;
    }
    double PerFrame() const { return seconds / static_cast<double>(frames); }
};

struct PipelineResult {
    std::uint64_t framesWritten = 0;
    unsigned workersThatRendered = 0;
    std::size_t partialBytes = 0;  // of a last frame the input did not finish
    std::string error;             // empty unless the work stopped
};

enum class State { Reading, Read, Rendering, Rendered, Writing };

// A batch of frames: read into `src`, rendered into `dst`. Either is empty while the batch
// does not need it.
struct Slot {
    PixelMemory src;
    PixelMemory dst;
    std::uint64_t firstFrame = 0;
    std::size_t frames = 0;
    State state = State::Reading;
    // Whether the batch was read or rendered into a buffer made for it, whose pages were
    // touched fresh: on such a batch the stage took more than its steady time.
    bool freshSource = false;
    bool freshDestination = false;
};

// Every slot made so far, the free ones and the ones in flight, in frame order from read to
// written, and the buffers no batch holds. The pipeline's mutex guards it; a slot's memory
// belongs to the thread whose stage it is in. Free buffers are handed out last freed first:
// that one's pages are the likeliest still in cache.
class SlotPool {
public:
    // The slot a new batch is read into, with the source buffer freed last, if any; without
    // one, the reader makes its own as it fills the slot.
    Slot* Take()
    {
        if (m_free.empty()) {
            m_slots.emplace_back(new Slot);
            m_free.push_back(m_slots.back().get());
        }
        Slot* slot = m_free.back();
        m_free.pop_back();
        slot->state = State::Reading;
        slot->src = Reuse(m_freeSources);
        m_inFlight.push_back(slot);
        return slot;
    }

    // The slot taken last, which the input gave no whole frame.
    void ReturnLast()
    {
        Slot* slot = m_inFlight.back();
        m_freeSources.push_back(std::move(slot->src));
        m_free.push_back(slot);
        m_inFlight.pop_back();
    }

    // A destination for `slot`, about to be rendered: the one freed last, if any.
    void GiveDestination(Slot& slot) { slot.dst = Reuse(m_freeDestinations); }

    // The source of `slot`, once rendered.
    void ReleaseSource(Slot& slot) { m_freeSources.push_back(std::move(slot.src)); }

    // The oldest slot and its destination, once written.
    void ReleaseOldest()
    {
        Slot* slot = m_inFlight.front();
        m_freeDestinations.push_back(std::move(slot->dst));
        m_free.push_back(slot);
        m_inFlight.pop_front();
    }

    const std::deque<Slot*>& InFlight() const { return m_inFlight; }

private:
    static PixelMemory Reuse(std::vector<PixelMemory>& buffers)
    {
        if (buffers.empty())
            return PixelMemory();
        PixelMemory buffer = std::move(buffers.back());
        buffers.pop_back();
        return buffer;
    }

    std::vector<std::unique_ptr<Slot>> m_slots;
    std::vector<Slot*> m_free;
    std::deque<Slot*> m_inFlight;
    std::vector<PixelMemory> m_freeSources;
    std::vector<PixelMemory> m_freeDestinations;
};

// What a manifest records of the frames, checksummed as they pass: the input's whole frames by the
// reader, the output by the writer, each in stream order.
struct StreamChecksums {
    Cksum input;
    Cksum output;
};

class FramePipeline {
public:
    FramePipeline(std::vector<EffectModule::Effect>& effects, const RawStreamJob& job,
                  RawInput& input, int output, const std::string& outputName,
                  StreamChecksums* checksums)
        : m_effects(effects), m_job(job), m_input(input), m_inputName(input.Name()),
          m_inputRegular(input.Identity().regular), m_output(output), m_outputName(outputName),
          m_frameBytes(4 * static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height)),
          m_batchFrames(std::max<std::size_t>(1, kBatchBytes / m_frameBytes)),
          m_firstFrame(input.FirstFrame()),
          m_framesAhead(input.BytesAhead() / m_frameBytes),
          m_progress(job.progress, kFrameProgress, m_framesAhead),
          m_workerGo(effects.size()),
          m_assigned(effects.size(), nullptr), m_stage(effects.size(), Stage::Cold),
          m_framesRead(m_firstFrame), m_checksums(checksums)
    {
    }

    PipelineResult Run()
    {
        // A thread the system refuses (a process limit, address space) leaves the work to
        // those that did start; without the writer or any worker there is nothing to do.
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
        if (m_inputRegular && m_batchFrames * m_frameBytes >= kSplitBytes) {
            try {
                m_splitReader.reset(new SplitReader);
            } catch (const std::exception&) {
                // No helper: the reader reads every byte itself.
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = workers.size();
            // Worker 0 on top: the first batches go to the same few workers.
            for (std::size_t w = workers.size(); w-- > 0;)
                m_idle.push_back(w);
        }
        if (!writer.joinable() || workers.empty())
            Stop(refusal);
        else
            Read();
        for (std::thread& worker : workers)
            worker.join();
        if (writer.joinable())
            writer.join();
        m_progress.Finish(m_framesWritten);
        return PipelineResult{m_framesWritten, static_cast<unsigned>(m_warm + m_warmingUp),
                              m_partialBytes, m_error};
    }

private:
    enum class Fill { Full, Ended, Stopped };

    // `frame` is the input's own number.
    std::uint32_t SeedOf(std::uint64_t frame) const
    {
        return velLoader::StreamFrameSeed(m_job.seed, m_job.seedStep, m_job.firstFrame, frame);
    }

    // Ends the work at once: the reader leaves even a read that would wait for more input.
    void Stop(const std::string& error)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_error.empty())
                m_error = error;
            m_stopped = true;
            m_readerGo.notify_one();
            m_writerGo.notify_one();
            for (std::condition_variable& go : m_workerGo)
                go.notify_one();
        }
        m_wakeup.Wake();
    }

    // Each thread waits on a condition of its own and is woken only when what it waits for
    // may have come: a wake-up for all would send every idle worker through the lock and back
    // to sleep, several times per batch. The Wake functions are called with m_mutex held.

    // Reading ahead pays only while workers wait for frames; when rendered batches queue for
    // the writer, more read-ahead would only take memory (and push the frames out of cache).
    bool MayReadAhead() const
    {
        // A batch that waits for a busy worker is enough, and it is what a worker due to join
        // takes: reading further would take fresh memory for frames nobody renders yet.
        if (m_pool.InFlight().size() >= SlotLimit() || m_waitingForWrite >= kSpareSlots)
            return false;
        if (m_job.everyWorker)
            return m_waitingForRender <= m_idle.size();
        return m_waitingForRender == 0;
    }

    // Slots for the workers that render, or the first that will, and the spare ones: a worker
    // that has not joined holds none, so a slow output queues no more batches on 4 threads
    // than on one.
    std::size_t SlotLimit() const
    {
        const std::size_t rendering = m_job.everyWorker
                                          ? m_started
                                          : std::max<std::size_t>(1, m_warm + m_warmingUp);
        return rendering + kSpareSlots;
    }

    // Whether another worker may still join: one is idle, none is on its first batch, and
    // the last to join made the workers faster. (An idle worker while a batch waits is one
    // that has not rendered yet; the others take waiting batches at once.)
    bool MayCallIn() const { return !m_idle.empty() && m_warmingUp == 0 && !m_callInClosed; }

    // Whether a worker that has not rendered should join, on a batch that waits for the busy
    // ones: one may, the workers have rendered enough batches since the last one joined to be
    // timed (ReviewLastJoin has found that it paid), and the join should pay.
    bool JoinDue() const
    {
        return MayCallIn() && m_windowBatches >= WindowNeeded() && JoinPays();
    }

    // A joiner costs memory touched fresh, which on some machines costs more than rendering:
    // the effect's field and a destination, as the first worker's first batch took over its
    // steady time, and a buffer more of each kind, as the reader's fresh buffers took over
    // its steady reads. It pays when, with the reading, rendering and writing times measured
    // so far (the slowest of them sets the pace), the frames still to come would take less
    // time by three times that: memory the system hands out later in a run has measured
    // several times dearer than the first. With no end known the stream may be long, and
    // then a tenth faster is enough. How much of the memory's speed the workers share only
    // the rate after the join shows (ReviewLastJoin).
    bool JoinPays() const
    {
        if (m_reading.frames == 0 || m_rendering.frames == 0 || m_writing.frames == 0 ||
            m_warm == 0)
            return false;
        const double read = m_reading.PerFrame();
        const double render = m_rendering.PerFrame();
        const double io = std::max(read, m_writing.PerFrame());
        const double now = std::max(io, render / static_cast<double>(m_warm));
        const double with = std::max(io, render / static_cast<double>(m_warm + 1));
        if (with > 0.9 * now)
            return false;
        if (m_framesAhead == 0)
            return true;
        const std::uint64_t end = m_firstFrame + m_framesAhead;
        const double left = m_framesRead < end ? static_cast<double>(end - m_framesRead) : 0;
        const double firstBatch =
            m_firstBatch.seconds - render * static_cast<double>(m_firstBatch.frames);
        const double freshBuffers =
            m_freshReading.seconds - read * static_cast<double>(m_freshReading.frames);
        const double newBuffers = static_cast<double>(m_freshReading.batches);
        const double perBuffer = newBuffers > 0 ? freshBuffers / newBuffers : 0;
        const double cost = std::max(0.0, firstBatch) + 2 * std::max(0.0, perBuffer);
        return left * (now - with) > 3 * cost;
    }

    std::size_t WindowNeeded() const { return 2 * (m_calledIn + 1); }

    // Batches per second since the last worker to join finished its first.
    double WindowRate() const
    {
        const double seconds = Seconds(m_windowStart);
        return seconds > 0 ? static_cast<double>(m_windowBatches) / seconds : 0;
    }

    // Once the workers are timed since the last one joined, no other joins unless that one
    // raised their rate by a tenth.
    void ReviewLastJoin()
    {
        if (m_calledIn > 0 && !m_callInClosed && m_windowBatches >= WindowNeeded() &&
            WindowRate() < 1.1 * m_rateBeforeCallIn)
            m_callInClosed = true;
    }

    void WakeReader()
    {
        if (MayReadAhead())
            m_readerGo.notify_one();
    }

    bool WriterMayGo() const
    {
        const std::deque<Slot*>& inFlight = m_pool.InFlight();
        return (!inFlight.empty() && inFlight.front()->state == State::Rendered) ||
               (m_inputEnded && inFlight.empty());
    }

    void WakeWriter()
    {
        if (WriterMayGo())
            m_writerGo.notify_one();
    }

    // False when the work has stopped. A regular file never makes a read wait for data, so
    // it goes without the poll (whose cost shows at the speed files are read from cache).
    bool WaitForInput()
    {
        return m_inputRegular || m_wakeup.WaitReadable(m_input.Descriptor());
    }

    // The reader: waits for a slot, fills it from the input and publishes its frames to
    // the workers, until the input ends or the work stops.
    void Read()
    {
        for (;;) {
            Slot* slot = AwaitSlot();
            if (slot == nullptr)
                return;
            std::size_t have = 0;
            const Clock::time_point start = Clock::now();
            const Fill fill = FillSlot(*slot, have);
            if (m_checksums != nullptr && fill != Fill::Stopped)
                m_checksums->input.Update(slot->src.Bits(), have - have % m_frameBytes);
            const double seconds = Seconds(start);
            if (fill == Fill::Stopped || !Publish(slot, have, fill == Fill::Ended, seconds))
                return;
        }
    }

    // A slot to read into once reading ahead pays, or null when the work has stopped.
    Slot* AwaitSlot()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_readerGo.wait(lock, [&] { return m_stopped || MayReadAhead(); });
        if (m_stopped)
            return nullptr;
        return m_pool.Take();
    }

    // Reads up to a batch into `slot`, leaving in `have` the bytes that came. A slot being
    // read belongs to this thread alone.
    Fill FillSlot(Slot& slot, std::size_t& have)
    {
        const std::size_t batchBytes = m_batchFrames * m_frameBytes;
        try {
            slot.freshSource = !slot.src;
            if (!slot.src)
                slot.src = PixelMemory(batchBytes, kSlotPages);
        } catch (const std::bad_alloc&) {
            Stop("out of memory for frames of " + std::to_string(m_frameBytes) + " bytes");
            return Fill::Stopped;
        }
        while (have < batchBytes) {
            // Whole frames that have arrived go on while the input is quiet: a live
            // stream of small frames is not held back to fill a batch.
            if (have > 0 && have % m_frameBytes == 0 && !m_inputRegular &&
                !InputReady(m_input.Descriptor()))
                break;
            if (!WaitForInput())
                return Fill::Stopped;
            unsigned char* const to = slot.src.Bits() + have;
            const long got = m_splitReader && batchBytes - have >= kSplitBytes
                                 ? m_input.ReadSplit(*m_splitReader, to, batchBytes - have)
                                 : m_input.Read(to, batchBytes - have);
            if (got < 0 && WouldBlock(errno))
                continue;  // a non-blocking input, emptied by someone else after the poll
            if (got < 0) {
                Stop("cannot read " + m_inputName + ": " + LastErrorText());
                return Fill::Stopped;
            }
            if (got == 0)
                return Fill::Ended;
            have += static_cast<std::size_t>(got);
        }
        return Fill::Full;
    }

    // Hands the slot's whole frames to the workers, or the slot back to the pool when there
    // are none. False once the input has ended. `seconds` is what reading them took.
    bool Publish(Slot* slot, std::size_t have, bool ended, double seconds)
    {
        const std::size_t frames = have / m_frameBytes;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frames > 0) {
            (slot->freshSource ? m_freshReading : m_reading).Add(frames, seconds);
            slot->firstFrame = m_framesRead;
            slot->frames = frames;
            slot->state = State::Read;
            m_framesRead += frames;
            ++m_waitingForRender;
            AssignWaiting();
        } else {
            m_pool.ReturnLast();
        }
        if (!ended)
            return true;
        m_partialBytes = have % m_frameBytes;
        m_inputEnded = true;
        ReleaseIdleAtEnd();
        WakeWriter();
        return false;
    }

    // Hands waiting batches to idle workers. A worker that has not rendered yet takes one
    // only when nothing renders, or when it is called in (CallIn). A first render takes fresh
    // memory (the effect's field, 8 bytes a pixel, and a destination), which costs more
    // than waiting for a busy worker unless the workers keep falling behind; and where the
    // frames move at the speed of memory, more workers only share its bandwidth.
    void AssignWaiting()
    {
        while (!m_idle.empty() && m_waitingForRender > 0) {
            // With everyWorker, the one idle longest, so that each takes a batch in turn.
            const auto next = m_job.everyWorker ? m_idle.begin() : m_idle.end() - 1;
            const std::size_t worker = *next;
            const bool rendering = m_idle.size() < m_started;
            if (m_stage[worker] == Stage::Cold && rendering && !m_job.everyWorker && !CallIn())
                return;
            m_idle.erase(next);
            if (m_stage[worker] == Stage::Cold) {
                m_stage[worker] = Stage::FirstBatch;
                ++m_warmingUp;
            }
            m_assigned[worker] = NextToRender();
            --m_waitingForRender;
            m_workerGo[worker].notify_one();
        }
    }

    // True when a worker that has not rendered should join now, on the batch that waits. The
    // workers' rate up to now is what the joiner will be measured against.
    bool CallIn()
    {
        if (!JoinDue())
            return false;
        m_rateBeforeCallIn = WindowRate();
        ++m_calledIn;
        return true;
    }

    // Idle workers leave once the input has ended and nothing waits for them; the others
    // see the end when they finish their batch.
    void ReleaseIdleAtEnd()
    {
        if (m_inputEnded && m_waitingForRender == 0)
            for (std::size_t worker : m_idle)
                m_workerGo[worker].notify_one();
    }

    // The oldest batch that waits for a worker, or null.
    Slot* NextToRender()
    {
        for (Slot* slot : m_pool.InFlight())
            if (slot->state == State::Read && !Assigned(slot))
                return slot;
        return nullptr;
    }

    bool Assigned(const Slot* slot) const
    {
        return std::find(m_assigned.begin(), m_assigned.end(), slot) != m_assigned.end();
    }

    // A worker: takes the batch assigned to it, renders it and finishes it, until the
    // input has ended and nothing waits for it, or the work stops. A batch goes to the
    // worker that became idle last: its effect's field is still in cache, and workers beyond
    // the few that keep up never allocate one.
    void Render(std::size_t worker)
    {
        CSEffect* effect = m_effects[worker].get();
        for (;;) {
            Slot* slot = AwaitBatch(worker);
            const Clock::time_point start = Clock::now();
            if (slot == nullptr || !RenderBatch(*effect, *slot))
                return;
            FinishBatch(worker, slot, Seconds(start));
        }
    }

    // The batch assigned to `worker`, or null when it is to leave.
    Slot* AwaitBatch(std::size_t worker)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_workerGo[worker].wait(lock, [&] {
            return m_stopped || m_assigned[worker] != nullptr ||
                   (m_inputEnded && m_waitingForRender == 0);
        });
        if (m_stopped || m_assigned[worker] == nullptr)
            return nullptr;
        Slot* slot = m_assigned[worker];
        m_assigned[worker] = nullptr;
        slot->state = State::Rendering;
        m_pool.GiveDestination(*slot);
        return slot;
    }

    // Renders the slot's frames into its destination; false when the work stopped. A slot
    // being rendered belongs to its worker alone.
    bool RenderBatch(CSEffect& effect, Slot& slot)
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

    // Hands the rendered slot to the writer, and `worker` the next batch or the idle list.
    // `seconds` is what rendering it took.
    void FinishBatch(std::size_t worker, Slot* slot, double seconds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot->state = State::Rendered;
        m_pool.ReleaseSource(*slot);
        ++m_waitingForWrite;
        ++m_windowBatches;
        if (m_stage[worker] == Stage::Warm && !slot->freshDestination)
            m_rendering.Add(slot->frames, seconds);
        if (m_stage[worker] == Stage::FirstBatch) {
            if (m_firstBatch.frames == 0)
                m_firstBatch.Add(slot->frames, seconds);
            // The workers' rate is timed from here, with this one among them.
            m_stage[worker] = Stage::Warm;
            --m_warmingUp;
            ++m_warm;
            m_windowStart = Clock::now();
            m_windowBatches = 0;
        }
        ReviewLastJoin();
        // Straight on with a batch that waits, or idle until one is assigned.
        if (Slot* next = NextToRender()) {
            m_assigned[worker] = next;
            --m_waitingForRender;
            ReleaseIdleAtEnd();
        } else {
            m_idle.push_back(worker);
        }
        AssignWaiting();  // a backlog may now call in a worker that has not rendered
        WakeWriter();
        WakeReader();
    }

    // The writer: sends the oldest slot out once it is rendered, then frees it, until
    // everything read is written or the work stops.
    void Write()
    {
        std::uint64_t written = 0;
        for (;;) {
            Slot* slot = AwaitRendered();
            if (slot == nullptr)
                return;
            const Clock::time_point start = Clock::now();
            if (!WriteAll(m_output, slot->dst.Bits(), slot->frames * m_frameBytes)) {
                Stop("cannot write " + m_outputName + ": " + LastErrorText());
                return;
            }
            if (m_checksums != nullptr)
                m_checksums->output.Update(slot->dst.Bits(), slot->frames * m_frameBytes);
            const double seconds = Seconds(start);
            written += slot->frames;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_writing.Add(slot->frames, seconds);
                m_pool.ReleaseOldest();
                m_framesWritten = written;
                WakeReader();
            }
            m_progress.Update(written);
        }
    }

    // The oldest slot once rendered, or null when the work has stopped or all is written.
    // A slot being written belongs to the writer alone.
    Slot* AwaitRendered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_writerGo.wait(lock, [&] { return m_stopped || WriterMayGo(); });
        if (m_stopped || m_pool.InFlight().empty())
            return nullptr;
        Slot* slot = m_pool.InFlight().front();
        slot->state = State::Writing;
        --m_waitingForWrite;
        WakeReader();
        return slot;
    }

    std::vector<EffectModule::Effect>& m_effects;
    const RawStreamJob& m_job;
    RawInput& m_input;  // the reader's alone
    const std::string m_inputName;
    const bool m_inputRegular;
    const int m_output;
    const std::string m_outputName;
    const std::size_t m_frameBytes;
    const std::size_t m_batchFrames;
    const std::uint64_t m_firstFrame;
    const std::uint64_t m_framesAhead;   // 0 where the input's end is not known
    Wakeup m_wakeup;
    std::unique_ptr<SplitReader> m_splitReader;  // the reader's alone; null for small reads
    Progress m_progress;  // the writer's alone until it has joined

    std::mutex m_mutex;
    std::condition_variable m_readerGo;
    std::condition_variable m_writerGo;
    std::vector<std::condition_variable> m_workerGo;
    // Guarded by m_mutex:
    SlotPool m_pool;
    std::size_t m_waitingForRender = 0;  // read, and no worker assigned yet
    std::size_t m_waitingForWrite = 0;
    std::vector<std::size_t> m_idle;     // started workers without a batch, the last idle on top
    std::vector<Slot*> m_assigned;       // per worker: the batch it is to render next
    enum class Stage { Cold, FirstBatch, Warm };
    std::vector<Stage> m_stage;          // per worker
    std::size_t m_warmingUp = 0;         // workers on their first batch
    std::size_t m_warm = 0;              // workers past their first batch
    Timing m_reading;                    // batches read into warm buffers
    Timing m_freshReading;               // batches read into new buffers
    Timing m_rendering;                  // batches warm workers rendered into warm buffers
    Timing m_firstBatch;                 // the first worker's first
    Timing m_writing;                    // batches written
    std::size_t m_calledIn = 0;          // workers that joined one that rendered
    bool m_callInClosed = false;
    Clock::time_point m_windowStart;     // when the last worker to join finished its first batch
    std::size_t m_windowBatches = 0;     // batches rendered since then
    double m_rateBeforeCallIn = 0;       // batches per second before the last one joined
    std::size_t m_started = 0;           // workers running
    std::uint64_t m_framesRead;  // the input's own number of the next frame
    std::uint64_t m_framesWritten = 0;
    std::size_t m_partialBytes = 0;
    bool m_inputEnded = false;
    bool m_stopped = false;
    std::string m_error;
    StreamChecksums* const m_checksums;  // null without a manifest; see StreamChecksums
};

// The usual cause of an input that is no whole number of frames: a wrong --raw.
std::string SizeHint(const RawStreamJob& job)
{
    const std::string size = std::to_string(job.width) + "x" + std::to_string(job.height);
    return "is " + size + " the frames' size?";
}

// A pipe's size shows only at its end: the message ends with the hint at --raw. A regular
// file's was checked at the start, so one that ends inside a frame changed while read.
std::string EndedInsideAFrame(const RawInput& input, const PipelineResult& result,
                              std::size_t frameBytes, const std::string& keptOutput,
                              const RawStreamJob& job)
{
    const std::string hint = input.Identity().regular ? "" : " (" + SizeHint(job) + ")";
    std::string text = input.Name() + " ends inside frame " +
                       std::to_string(input.FirstFrame() + result.framesWritten) +
                       " (" + std::to_string(result.partialBytes) + " of " +
                       std::to_string(frameBytes) + " bytes); ";
    if (result.framesWritten == 0)
        return text + (keptOutput.empty() ? "there is no whole frame to write"
                                          : "there is no whole frame, so " + keptOutput +
                                                " is left as it was") + hint;
    if (result.framesWritten == 1)
        return text + "wrote the whole frame before it" + hint;
    return text + "wrote the " + std::to_string(result.framesWritten) + " whole frames before it" +
           hint;
}

}  // namespace

std::uint64_t RenderRawStream(const EffectModule& module, const RawStreamJob& job,
                              unsigned* workersThatRendered)
{
    std::vector<EffectModule::Effect> effects;
    for (unsigned i = 0; i < job.threads; ++i)
        effects.push_back(module.Create(job.effect));

    const std::size_t frameBytes =
        4 * static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
    RawInput input(job.input, frameBytes, job.frameRange ? &job.frames : nullptr);
    // A regular file's size is known now: one that is no whole number of frames is said so
    // before anything is written, rather than after frames cut at the wrong places.
    if (!input.Ranged() && input.BytesAhead() % frameBytes != 0)
        throw Failure(input.Name() + " holds " + std::to_string(input.BytesAhead()) +
                      " bytes, not a whole number of " + std::to_string(job.width) + "x" +
                      std::to_string(job.height) + " frames (" + std::to_string(frameBytes) +
                      " bytes each): " + SizeHint(job));

    const bool toStdout = job.output == "-";
    const FileIdentity target = toStdout ? IdentifyDescriptor(1) : IdentifyPath(job.output);
    if (SameFile(input.Identity(), target))
        throw UsageError(input.Name() + " and " + (toStdout ? "stdout" : job.output) +
                         " are the same file; write the frames elsewhere");

    ManifestJob manifestJob;
    if (!job.manifest.empty()) {
        const FileIdentity manifest = IdentifyPath(job.manifest);
        if (SameFile(input.Identity(), manifest) || SameFile(target, manifest) ||
            (!toStdout && FollowLinks(job.manifest) == FollowLinks(job.output)))
            throw UsageError("--manifest " + job.manifest + " names the input or the output; "
                             "give the manifest a name of its own");
        if (const EffectInfo* info = module.Info(job.effect))
            manifestJob.effect = ManifestEffectName(info->name);
        manifestJob.width = job.width;
        manifestJob.height = job.height;
        manifestJob.seed = job.seed;
        manifestJob.seedStep = job.seedStep;
        manifestJob.blendWeight = job.blendWeight;
        manifestJob.inputSized = input.Identity().regular;
        manifestJob.inputBytes = manifestJob.inputSized ? FileBytes(input.Descriptor()) : 0;
        CheckManifestPlace(job.manifest, manifestJob);
    }
    std::unique_ptr<StreamChecksums> checksums(job.manifest.empty() ? nullptr : new StreamChecksums);

    // A regular file (or none yet) is replaced at the end; a pipe, device or the caller's own
    // descriptor is written as the frames come.
    ReplacementFile output(job.output);

    // Frames cross a pipe in far fewer wake-ups of both sides when it holds several of them.
    EnlargePipe(input.Descriptor());
    EnlargePipe(output.Descriptor());
    FramePipeline pipeline(effects, job, input, output.Descriptor(), output.Name(), checksums.get());
    const PipelineResult result = pipeline.Run();
    if (workersThatRendered != nullptr)
        *workersThatRendered = result.workersThatRendered;
    if (!result.error.empty())
        throw Failure(result.error);
    // Frames asked for by number come whole or the output is not put in place.
    input.CheckRangeRead(result.framesWritten, result.partialBytes);
    if (result.partialBytes > 0 && result.framesWritten == 0)
        throw Failure(EndedInsideAFrame(input, result, frameBytes,
                                        output.Replaces() ? job.output : std::string(), job));
    output.Commit();
    if (result.partialBytes > 0)
        throw Failure(EndedInsideAFrame(input, result, frameBytes, std::string(), job));
    if (checksums) {
        // Once the output is in place: a manifest stands only beside the bytes it describes,
        // and a job killed in between leaves a segment without one, which a join refuses.
        ManifestRecord record;
        record.job = manifestJob;
        record.firstFrame = job.firstFrame;
        record.rangeFirst = input.FirstFrame();
        record.frames = result.framesWritten;
        record.inputCksum = checksums->input.Text();
        record.outputCksum = checksums->output.Text();
        record.outputName = job.output;
        ReplacementFile manifest(job.manifest);
        const std::string text = ManifestText(record);
        if (!WriteAll(manifest.Descriptor(), text.data(), text.size()))
            throw Failure("cannot write " + job.manifest + ": " + LastErrorText());
        manifest.Commit();
    }
    return result.framesWritten;
}

}  // namespace velfx
