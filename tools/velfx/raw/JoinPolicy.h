// When another worker joins a raw stream's rendering, and how many slots the workers hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velfx {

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

// The pipeline's queues when the reader asks whether to read another batch.
struct Queues {
    std::size_t inFlight = 0;          // slots taken: being read, waiting, rendered or written
    std::size_t waitingForRender = 0;  // read, and no worker assigned yet
    std::size_t waitingForWrite = 0;   // rendered, and not yet being written
    std::size_t idle = 0;              // started workers without a batch
};

// The pipeline tells the policy what each stage took and asks it what to do next; it reads
// no clock and starts nothing, so the same reports always bring the same answers. `now` is
// the pipeline's clock in seconds. Calls are made under the pipeline's lock.
class JoinPolicy {
public:
    // `workers`: the effect objects, numbered from 0; `framesAhead`: the frames the input
    // holds from its first, 0 where its end is not known (a pipe).
    JoinPolicy(std::size_t workers, std::uint64_t framesAhead);
    virtual ~JoinPolicy() = default;

    // The workers whose threads did start.
    void Started(std::size_t workers) { m_started = workers; }
    // A batch read; `freshBuffer`: into a buffer made for it, whose pages were touched fresh.
    void Read(std::size_t frames, double seconds, bool freshBuffer);
    void Written(std::size_t frames, double seconds);
    // Whether idle `worker` takes the batch that waits. A worker that has not rendered takes
    // one at once only when no other is busy; else only when the policy calls it in.
    bool TakeBatch(std::size_t worker, bool othersBusy, double now);
    // `worker` rendered a batch; `freshBuffer`: into a destination made for it.
    void Rendered(std::size_t worker, std::size_t frames, double seconds, bool freshBuffer,
                  double now);

    // Whether the reader should read another batch now.
    bool MayReadAhead(const Queues& queues) const;
    // How many slots may be taken at once.
    std::size_t SlotLimit() const;
    // Which of `idle` idle workers (listed from the one idle longest) takes the next batch.
    virtual std::size_t NextIdle(std::size_t idle) const = 0;
    // Workers that took a batch.
    unsigned WorkersThatRendered() const { return static_cast<unsigned>(m_warm + m_warmingUp); }

protected:
    enum class Stage { Cold, FirstBatch, Warm };

    // Batches per second since the last worker to join finished its first.
    double WindowRate(double now) const;

    std::vector<Stage> m_stage;  // per worker
    std::size_t m_started = 0;
    std::size_t m_warmingUp = 0;  // workers on their first batch
    std::size_t m_warm = 0;       // workers past their first batch
    const std::uint64_t m_framesAhead;
    std::uint64_t m_framesRead = 0;
    Timing m_reading;                 // batches read into warm buffers
    Timing m_freshReading;            // batches read into new buffers
    Timing m_rendering;               // batches warm workers rendered into warm buffers
    Timing m_firstBatch;              // the first worker's first
    Timing m_writing;                 // batches written
    double m_windowStart = 0;         // when the last worker to join finished its first batch
    std::size_t m_windowBatches = 0;  // batches rendered since then

private:
    // Whether a worker that has not rendered joins the busy ones now.
    virtual bool CallIn(double now) = 0;
    // After each batch rendered: what the policy learns from the times.
    virtual void Review(double now) { (void)now; }
    // Workers counted for slots: beside them, one slot is read and one written.
    virtual std::size_t SlotWorkers() const = 0;
    // Whether reading ahead pays with these batches waiting for a worker.
    virtual bool ReadAheadWhileWaiting(const Queues& queues) const = 0;
};

// The rule of every normal run: a worker joins only while the times measured say it pays
// for the memory it touches fresh, and no other joins once one gained too little.
class MeasuredJoins final : public JoinPolicy {
public:
    using JoinPolicy::JoinPolicy;

    // The most recently idle worker: its effect's field is still in cache, and workers
    // beyond the few that keep up never allocate one.
    std::size_t NextIdle(std::size_t idle) const override { return idle - 1; }

private:
    bool CallIn(double now) override;
    void Review(double now) override;
    std::size_t SlotWorkers() const override;
    bool ReadAheadWhileWaiting(const Queues& queues) const override;

    // Whether, with the times measured so far, one worker more would pay for its memory.
    bool JoinPays() const;
    std::size_t WindowNeeded() const;

    std::size_t m_calledIn = 0;  // workers that joined one that rendered
    bool m_callInClosed = false;
    double m_rateBeforeCallIn = 0;  // batches per second before the last one joined
};

// Every worker joins whenever a batch waits, whatever the times say: for tests and fuzzing,
// which must see several workers render however short the stream.
class EveryWorkerJoins final : public JoinPolicy {
public:
    using JoinPolicy::JoinPolicy;

    // The one idle longest, so that each takes a batch in turn.
    std::size_t NextIdle(std::size_t) const override { return 0; }

private:
    bool CallIn(double) override { return true; }
    std::size_t SlotWorkers() const override { return m_started; }
    bool ReadAheadWhileWaiting(const Queues& queues) const override;
};

std::unique_ptr<JoinPolicy> MakeJoinPolicy(bool everyWorker, std::size_t workers,
                                           std::uint64_t framesAhead);

}  // namespace velfx
