// The raw frame pipeline: this thread reads frames into a ring of slots, one worker per
// effect object renders every T-th frame, and a writer thread sends them out in order. A
// slot is reused once written, so memory stays at (T + 2) pairs of frames however long the
// stream is.
#include "RawStream.h"

#include "Errors.h"
#include "System.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace velfx {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond the frames being rendered, one slot is being read and one written.
constexpr unsigned kSpareSlots = 2;
// At most five redraws a second.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

class Progress {
public:
    explicit Progress(bool enabled) : m_enabled(enabled), m_start(Clock::now()) {}

    void Update(std::uint64_t frames)
    {
        if (!m_enabled)
            return;
        const Clock::time_point now = Clock::now();
        // m_lastShown starts at the clock's epoch, normally long past, so the first update draws
        // at once.
        if (now - m_lastShown < kProgressInterval)
            return;
        m_lastShown = now;
        Show(frames, now);
    }

    void Finish(std::uint64_t frames)
    {
        // A last-shown time still at its default means no line was drawn, so there is none to end.
        if (!m_enabled || m_lastShown == Clock::time_point())
            return;
        Show(frames, Clock::now());
        std::fputc('\n', stderr);
    }

private:
    void Show(std::uint64_t frames, Clock::time_point now)
    {
        // The rate is the average since construction, not the current speed.
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        std::fprintf(stderr, "\rvelfx: %llu frames, %.1f fps ",
                     static_cast<unsigned long long>(frames),
                     seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
        std::fflush(stderr);
    }

    bool m_enabled;
    Clock::time_point m_start;
    Clock::time_point m_lastShown{};
};

// An open input or output: the standard stream for "-", else a file closed on destruction.
class Stream {
public:
    Stream(const std::string& path, bool output)
        : m_name(path == "-" ? (output ? "stdout" : "stdin") : path)
    {
        if (path == "-") {
            m_file = output ? stdout : stdin;
            // Frames are raw bytes; a text-mode stream could translate those that look like line
            // ends.
            SetBinaryMode(m_file);
            return;
        }
        m_file = std::fopen(path.c_str(), output ? "wb" : "rb");
        // Setting this before the null test is harmless: if the constructor throws, the destructor
        // does not run.
        m_owned = true;
        if (m_file == nullptr)
            throw Failure(std::string("cannot ") + (output ? "write " : "read ") + path + ": " +
                          LastErrorText());
    }
    ~Stream()
    {
        if (m_owned)
            std::fclose(m_file);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::FILE* File() const { return m_file; }
    const std::string& Name() const { return m_name; }

    // Flushes, and closes a file it opened; Failure when the last bytes could not be written.
    void Close()
    {
        // ferror also catches a write that failed earlier, even if this flush succeeds.
        bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
        if (m_owned) {
            // fclose stands first so that it runs even when the flush failed. Clearing m_owned
            // then keeps the destructor from closing the file twice.
            ok = std::fclose(m_file) == 0 && ok;
            m_owned = false;
        }
        if (!ok)
            throw Failure("cannot write " + m_name + ": " + LastErrorText());
    }

private:
    std::string m_name;
    std::FILE* m_file = nullptr;
    bool m_owned = false;
};

// Each slot goes from Free to Read to Rendered and back to Free, and its state says which thread
// may touch its images without the lock: the reader, one worker or the writer. With 4 effects
// there are 6 slots; worker 1 renders frames 1, 5, 9, and frame 7 uses slot 1.
class FramePipeline {
public:
    FramePipeline(std::vector<EffectModule::Effect>& effects, const RawStreamJob& job,
                  Stream& input, Stream& output)
        : m_effects(effects), m_job(job), m_input(input), m_output(output),
          m_frameBytes(static_cast<std::size_t>(4 * job.width * job.height)),
          m_progress(job.progress)
    {
        const std::size_t slots = effects.size() + kSpareSlots;
        // All slots are made here and the vector does not grow later, so the threads can hold
        // references into it.
        m_slots.reserve(slots);
        for (std::size_t i = 0; i < slots; ++i)
            m_slots.emplace_back(job.width, job.height);
    }

    std::uint64_t Run()
    {
        std::thread writer(&FramePipeline::Write, this);
        std::vector<std::thread> workers;
        for (std::size_t w = 0; w < m_effects.size(); ++w)
            workers.emplace_back(&FramePipeline::Render, this, w);
        // The reader runs on the calling thread and returns once the input ends or the work stops.
        // The others then finish the frames already read, or give up if stopped.
        Read();
        for (std::thread& worker : workers)
            worker.join();
        writer.join();
        m_progress.Finish(m_framesWritten);

        // All threads have joined, so the shared members can be read without the lock. An error
        // from any of them outranks a torn last frame.
        if (!m_error.empty())
            throw Failure(m_error);
        m_output.Close();
        // m_framesRead is both the count of whole frames and the number of the torn one. With
        // 32-byte frames and 70 bytes of input, frames 0 and 1 are written and frame 2 is reported
        // with 6 of 32 bytes. The output is closed first, so those whole frames are flushed.
        if (m_partialBytes > 0)
            throw Failure(m_input.Name() + " ends inside frame " +
                          std::to_string(m_framesRead) + " (" + std::to_string(m_partialBytes) +
                          " of " + std::to_string(m_frameBytes) + " bytes); wrote the " +
                          std::to_string(m_framesRead) + " whole frames before it");
        return m_framesWritten;
    }

private:
    enum class State { Free, Read, Rendered };

    struct Slot {
        Slot(long width, long height) : src(width, height), dst(width, height) {}
        CSImage src;
        CSImage dst;
        std::uint64_t frame = 0;
        State state = State::Free;
    };

    // Frames that share a slot are a full ring apart: with 6 slots, frames 0, 6 and 12 all use
    // slot 0.
    Slot& SlotOf(std::uint64_t frame) { return m_slots[frame % m_slots.size()]; }

    // True once `frame` will never arrive: the input ended before it, or the work stopped.
    bool Beyond(std::uint64_t frame) const
    {
        // The end of input still lets frames below m_framesRead through, so they are rendered and
        // written; a stop abandons them. Call with m_mutex held.
        return m_stopped || (m_inputEnded && frame >= m_framesRead);
    }

    // Waits until `frame`'s slot holds it in `state`; false when it never will.
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::uint64_t frame, State state)
    {
        Slot& slot = SlotOf(frame);
        m_changed.wait(lock, [&] {
            // The frame number must match as well as the state. With 4 workers and 6 slots, worker
            // 2 may wait for frame 6 while worker 0 still renders frame 0 in the same slot, which
            // is also marked Read.
            return (slot.frame == frame && slot.state == state) || Beyond(frame);
        });
        // The wait also ends when the frame will not come, so the condition is tested again; a
        // stop wins even over a slot that is ready.
        return slot.frame == frame && slot.state == state && !m_stopped;
    }

    void Stop(const std::string& error)
    {
        // Takes the mutex itself, so a caller must not hold it. Only the first error is kept. A
        // thread busy in a read, render or write notices the stop when that call returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error.empty())
            m_error = error;
        m_stopped = true;
        m_changed.notify_all();
    }

    void Read()
    {
        for (std::uint64_t frame = 0;; ++frame) {
            Slot& slot = SlotOf(frame);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // This wait is what bounds memory: the reader goes no further until the writer has
                // freed the slot from one ring earlier.
                m_changed.wait(lock, [&] { return slot.state == State::Free || m_stopped; });
                if (m_stopped)
                    return;
            }
            // A free slot belongs to this thread alone until it is marked read.
            const std::size_t got =
                std::fread(slot.src.GetBits(), 1, m_frameBytes, m_input.File());
            std::lock_guard<std::mutex> lock(m_mutex);
            if (got < m_frameBytes) {
                // The lock is already held here, so the error is recorded directly; calling Stop
                // would lock the mutex twice.
                if (std::ferror(m_input.File()) && m_error.empty()) {
                    m_error = "cannot read " + m_input.Name() + ": " + LastErrorText();
                    m_stopped = true;
                }
                // Zero when the input ended exactly between two frames, which Run treats as a
                // normal end.
                m_partialBytes = got;
                m_inputEnded = true;
                m_changed.notify_all();
                return;
            }
            // Number and state change under one lock, so a waiting worker cannot see one without
            // the other.
            slot.frame = frame;
            slot.state = State::Read;
            m_framesRead = frame + 1;
            m_changed.notify_all();
        }
    }

    void Render(std::size_t worker)
    {
        CSEffect* effect = m_effects[worker].get();
        // Worker w takes frames w, w + T, w + 2T and so on, so no two workers share a frame. With
        // seed 10, step 3 and firstFrame 100, frame 2 gets seed 10 + 102 * 3 = 316.
        for (std::uint64_t frame = worker;; frame += m_effects.size()) {
            Slot& slot = SlotOf(frame);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!WaitFor(lock, frame, State::Read))
                    return;
            }
            // Only the low 32 bits of the frame number matter to the seed, mod 2^32.
            const std::uint32_t seed =
                m_job.seed + static_cast<std::uint32_t>(m_job.firstFrame + frame) * m_job.seedStep;
            long result = 0;
            try {
                result = effect->OnRender(&slot.dst, &slot.src, seed, 0, 0, 0);
            } catch (const std::bad_alloc&) {
                // An exception leaving a thread's function would end the program, so running out
                // of memory becomes a failed result instead.
                result = -1;
            }
            if (result != 0) {
                Stop("the effect failed on frame " + std::to_string(frame) + " (result " +
                     std::to_string(result) + ")");
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            // From here the slot belongs to the writer, which may still be waiting for an earlier
            // frame.
            slot.state = State::Rendered;
            m_changed.notify_all();
        }
    }

    void Write()
    {
        for (std::uint64_t frame = 0;; ++frame) {
            Slot& slot = SlotOf(frame);
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (!WaitFor(lock, frame, State::Rendered))
                    return;
            }
            // Done without the lock, so reading and rendering go on during a slow write.
            if (std::fwrite(slot.dst.GetBits(), 1, m_frameBytes, m_output.File()) !=
                m_frameBytes) {
                Stop("cannot write " + m_output.Name() + ": " + LastErrorText());
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                slot.state = State::Free;
                m_framesWritten = frame + 1;
                m_changed.notify_all();
            }
            // Outside the locked block, so a slow terminal does not hold up the other threads.
            m_progress.Update(frame + 1);
        }
    }

    std::vector<EffectModule::Effect>& m_effects;
    const RawStreamJob& m_job;
    Stream& m_input;
    Stream& m_output;
    // Four bytes a pixel, moved as one block, so the images' rows must follow each other without
    // padding. A 1920x1080 frame takes 8,294,400 bytes.
    const std::size_t m_frameBytes;
    Progress m_progress;  // the writer's alone until it has joined

    std::mutex m_mutex;
    // Reader, workers and writer all wait on this one condition for different things, hence
    // notify_all: waking a single thread could pick one that cannot proceed.
    std::condition_variable m_changed;
    // Guarded by m_mutex:
    std::vector<Slot> m_slots;
    std::uint64_t m_framesRead = 0;
    std::uint64_t m_framesWritten = 0;
    std::size_t m_partialBytes = 0;
    bool m_inputEnded = false;
    bool m_stopped = false;
    std::string m_error;
};

}  // namespace

std::uint64_t RenderRawStream(const EffectModule& module, const RawStreamJob& job)
{
    std::vector<EffectModule::Effect> effects;
    // One effect object for each worker, so none is shared between threads. At least one is
    // needed, or no frame would ever be rendered.
    for (unsigned i = 0; i < job.threads; ++i)
        effects.push_back(module.Create(job.effect));
    Stream input(job.input, false);
    // Opened after the effects exist and before the output, so a failure in either leaves an
    // existing output file untouched; opening the output empties it.
    Stream output(job.output, true);
    FramePipeline pipeline(effects, job, input, output);
    return pipeline.Run();
}

}  // namespace velfx
