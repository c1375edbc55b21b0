// The raw pipeline's join rules: the measured one of normal runs, and every worker at once.
#include "raw/JoinPolicy.h"

#include <algorithm>

namespace velfx {

namespace {

// A slot read and one written beside those rendered; as many rendered may wait for the writer.
constexpr std::size_t kSpareSlots = 2;
// A joiner must cut a frame's time, set by the slowest stage, to this share: less is not worth it.
constexpr double kPaceWithJoiner = 0.9;
// The time saved must beat the joiner's fresh memory this many times: later memory costs more.
constexpr double kCostMargin = 3;
// A joiner touches a buffer more of each kind, a source and a destination.
constexpr double kBuffersPerJoiner = 2;
// Batches timed per worker called in, and the first, after the last joiner's first batch.
constexpr std::size_t kWindowBatchesPerWorker = 2;
// The last joiner must raise the rate this much, or none joins again: they share memory's speed.
constexpr double kRateGainToGoOn = 1.1;

}  // namespace

JoinPolicy::JoinPolicy(std::size_t workers, std::uint64_t framesAhead)
    : m_stage(workers, Stage::Cold), m_framesAhead(framesAhead)
{
}

void JoinPolicy::Read(std::size_t frames, double seconds, bool freshBuffer)
{
    (freshBuffer ? m_freshReading : m_reading).Add(frames, seconds);
    m_framesRead += frames;
}

void JoinPolicy::Written(std::size_t frames, double seconds)
{
    m_writing.Add(frames, seconds);
}

bool JoinPolicy::TakeBatch(std::size_t worker, bool othersBusy, double now)
{
    if (m_stage[worker] == Stage::Cold) {
        // A first render takes fresh memory (the effect's field, 8 bytes a pixel, and a
        // destination), which costs more than waiting for a busy worker unless the workers
        // keep falling behind.
        if (othersBusy && !CallIn(now))
            return false;
        m_stage[worker] = Stage::FirstBatch;
        ++m_warmingUp;
    }
    return true;
}

void JoinPolicy::Rendered(std::size_t worker, std::size_t frames, double seconds, bool freshBuffer,
                          double now)
{
    ++m_windowBatches;
    // Steady times only: a first batch or a fresh destination took its pages' first touch.
    if (m_stage[worker] == Stage::Warm && !freshBuffer)
        m_rendering.Add(frames, seconds);
    if (m_stage[worker] == Stage::FirstBatch) {
        if (m_firstBatch.frames == 0)
            m_firstBatch.Add(frames, seconds);
        // The workers' rate is timed from here, with this one among them.
        m_stage[worker] = Stage::Warm;
        --m_warmingUp;
        ++m_warm;
        m_windowStart = now;
        m_windowBatches = 0;
    }
    Review(now);
}

bool JoinPolicy::MayReadAhead(const Queues& queues) const
{
    if (queues.inFlight >= SlotLimit() || queues.waitingForWrite >= kSpareSlots)
        return false;
    return ReadAheadWhileWaiting(queues);
}

std::size_t JoinPolicy::SlotLimit() const
{
    return SlotWorkers() + kSpareSlots;
}

double JoinPolicy::WindowRate(double now) const
{
    const double seconds = now - m_windowStart;
    return seconds > 0 ? static_cast<double>(m_windowBatches) / seconds : 0;
}

// A worker joins on a batch that waits for the busy ones when none is on its first batch,
// no joiner has been found to gain too little, the workers have rendered enough batches since
// the last one joined to be timed, and the join pays. Their rate up to now is what the
// joiner will be measured against.
bool MeasuredJoins::CallIn(double now)
{
    if (m_warmingUp != 0 || m_callInClosed || m_windowBatches < WindowNeeded() || !JoinPays())
        return false;
    m_rateBeforeCallIn = WindowRate(now);
    ++m_calledIn;
    return true;
}

void MeasuredJoins::Review(double now)
{
    if (m_calledIn > 0 && !m_callInClosed && m_windowBatches >= WindowNeeded() &&
        WindowRate(now) < kRateGainToGoOn * m_rateBeforeCallIn)
        m_callInClosed = true;
}

// A worker that has not joined holds none, so a slow output queues no more batches on 4
// threads than on one.
std::size_t MeasuredJoins::SlotWorkers() const
{
    return std::max<std::size_t>(1, m_warm + m_warmingUp);
}

// A batch that waits for a busy worker is enough, and it is what a worker due to join
// takes: reading further would take fresh memory for frames nobody renders yet.
bool MeasuredJoins::ReadAheadWhileWaiting(const Queues& queues) const
{
    return queues.waitingForRender == 0;
}

// A joiner costs memory touched fresh, which on some machines costs more than rendering:
// the effect's field and a destination, as the first worker's first batch took over its
// steady time, and a buffer more of each kind, as the reader's fresh buffers took over its
// steady reads. It pays when, at the pace the reading, rendering and writing times set, the
// frames still to come would take less time by a margin over that cost. With no end known
// the stream may be long, and then the gain in pace alone is enough. How much of the
// memory's speed the workers share only the rate after the join shows (Review).
bool MeasuredJoins::JoinPays() const
{
    if (m_reading.frames == 0 || m_rendering.frames == 0 || m_writing.frames == 0 || m_warm == 0)
        return false;
    const double read = m_reading.PerFrame();
    const double render = m_rendering.PerFrame();
    const double io = std::max(read, m_writing.PerFrame());
    const double now = std::max(io, render / static_cast<double>(m_warm));
    const double with = std::max(io, render / static_cast<double>(m_warm + 1));
    if (with > kPaceWithJoiner * now)
        return false;
    if (m_framesAhead == 0)
        return true;
    const double left =
        m_framesRead < m_framesAhead ? static_cast<double>(m_framesAhead - m_framesRead) : 0;
    const double firstBatch =
        m_firstBatch.seconds - render * static_cast<double>(m_firstBatch.frames);
    const double freshBuffers =
        m_freshReading.seconds - read * static_cast<double>(m_freshReading.frames);
    const double newBuffers = static_cast<double>(m_freshReading.batches);
    const double perBuffer = newBuffers > 0 ? freshBuffers / newBuffers : 0;
    const double cost = std::max(0.0, firstBatch) + kBuffersPerJoiner * std::max(0.0, perBuffer);
    return left * (now - with) > kCostMargin * cost;
}

std::size_t MeasuredJoins::WindowNeeded() const
{
    return kWindowBatchesPerWorker * (m_calledIn + 1);
}

bool EveryWorkerJoins::ReadAheadWhileWaiting(const Queues& queues) const
{
    return queues.waitingForRender <= queues.idle;
}

std::unique_ptr<JoinPolicy> MakeJoinPolicy(bool everyWorker, std::size_t workers,
                                           std::uint64_t framesAhead)
{
    if (everyWorker)
        return std::unique_ptr<JoinPolicy>(new EveryWorkerJoins(workers, framesAhead));
    return std::unique_ptr<JoinPolicy>(new MeasuredJoins(workers, framesAhead));
}

}  // namespace velfx
