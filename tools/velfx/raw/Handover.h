// The hand-over of slots between a raw stream's reader, workers and writer, under one lock.
#pragma once

#include "raw/JoinPolicy.h"
#include "raw/Slots.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velfx {

struct PipelineResult {
    std::uint64_t framesWritten = 0;
    unsigned workersThatRendered = 0;
    std::size_t partialBytes = 0;  // of a last frame the input did not finish
    std::string error;             // empty unless the work stopped
};

// Each thread waits on a condition of its own and is woken only when what it waits for may
// have come: a wake-up for all would send every idle worker through the lock and back to
// sleep, several times per batch. The policy decides when a worker that has not rendered
// joins and how far the reader reads ahead; this class only counts and hands over.
class Handover {
public:
    // `workers` effect objects; `framesAhead`: the input's frames, 0 where its end is not
    // known; `firstFrame`: the input's own number of its first.
    Handover(std::size_t workers, std::uint64_t framesAhead, std::uint64_t firstFrame,
             bool everyWorker);

    // The workers whose threads did start; worker 0 gets the first batches.
    void Start(std::size_t workers);
    // Ends the work at once, with `error` unless an earlier one was given.
    void Stop(const std::string& error);

    // The reader's: a slot to read into once reading ahead pays, or null when the work has
    // stopped. Then the slot's `frames` whole frames, read in `seconds`, go to the workers,
    // or the slot back to the pool without any; false once the input has `ended`, with
    // `partialBytes` of a frame it did not finish.
    Slot* AwaitSlot();
    bool Publish(Slot* slot, std::size_t frames, bool ended, std::size_t partialBytes,
                 double seconds);

    // A worker's: the batch assigned to it, or null when it is to leave; then, the batch
    // rendered in `seconds`, to the writer.
    Slot* AwaitBatch(std::size_t worker);
    void FinishBatch(std::size_t worker, Slot* slot, double seconds);

    // The writer's: the oldest slot once rendered, or null when the work has stopped or all
    // is written; then, the slot written in `seconds`, `written` frames in all.
    Slot* AwaitRendered();
    void Written(Slot* slot, double seconds, std::uint64_t written);

    PipelineResult Result();

private:
    using Clock = std::chrono::steady_clock;

    // The policy's clock, in seconds.
    double Now() const;

    bool MayReadAhead() const;
    bool WriterMayGo() const;
    // Called with m_mutex held.
    void WakeReader();
    void WakeWriter();
    void AssignWaiting();
    void ReleaseIdleAtEnd();
    Slot* NextToRender();
    bool Assigned(const Slot* slot) const;

    const Clock::time_point m_begin;
    std::mutex m_mutex;
    std::condition_variable m_readerGo;
    std::condition_variable m_writerGo;
    std::vector<std::condition_variable> m_workerGo;
    // Guarded by m_mutex:
    std::unique_ptr<JoinPolicy> m_policy;
    SlotPool m_pool;
    std::size_t m_waitingForRender = 0;  // read, and no worker assigned yet
    std::size_t m_waitingForWrite = 0;
    std::vector<std::size_t> m_idle;  // started workers without a batch, the last idle on top
    std::vector<Slot*> m_assigned;    // per worker: the batch it is to render next
    std::size_t m_started = 0;        // workers running
    std::uint64_t m_framesRead;       // the input's own number of the next frame
    std::uint64_t m_framesWritten = 0;
    std::size_t m_partialBytes = 0;
    bool m_inputEnded = false;
    bool m_stopped = false;
    std::string m_error;
};

}  // namespace velfx
