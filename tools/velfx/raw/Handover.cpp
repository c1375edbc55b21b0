// The hand-over of slots between a raw stream's reader, workers and writer.
#include "raw/Handover.h"

#include <algorithm>
#include <deque>
#include <iterator>

namespace velfx {

Handover::Handover(std::size_t workers, std::uint64_t framesAhead, std::uint64_t firstFrame,
                   bool everyWorker)
    : m_begin(Clock::now()), m_workerGo(workers),
      m_policy(MakeJoinPolicy(everyWorker, workers, framesAhead)), m_assigned(workers, nullptr),
      m_framesRead(firstFrame)
{
}

void Handover::Start(std::size_t workers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = workers;
    m_policy->Started(workers);
    // Worker 0 on top: the first batches go to the same few workers.
    for (std::size_t w = workers; w-- > 0;)
        m_idle.push_back(w);
}

// The reader leaves even a read that would wait for more input: the pipeline wakes it.
void Handover::Stop(const std::string& error)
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

Slot* Handover::AwaitSlot()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_readerGo.wait(lock, [&] { return m_stopped || MayReadAhead(); });
    if (m_stopped)
        return nullptr;
    return m_pool.Take();
}

bool Handover::Publish(Slot* slot, std::size_t frames, bool ended, std::size_t partialBytes,
                       double seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (frames > 0) {
        m_policy->Read(frames, seconds, slot->freshSource);
        slot->firstFrame = m_framesRead;
        slot->frames = frames;
        slot->state = SlotState::Read;
        m_framesRead += frames;
        ++m_waitingForRender;
        AssignWaiting();
    } else {
        m_pool.ReturnLast();
    }
    if (!ended)
        return true;
    m_partialBytes = partialBytes;
    m_inputEnded = true;
    ReleaseIdleAtEnd();
    WakeWriter();
    return false;
}

// A worker that has not rendered yet takes a batch only when the policy lets it.
void Handover::AssignWaiting()
{
    while (!m_idle.empty() && m_waitingForRender > 0) {
        const auto next =
            m_idle.begin() + static_cast<std::ptrdiff_t>(m_policy->NextIdle(m_idle.size()));
        const std::size_t worker = *next;
        const bool othersBusy = m_idle.size() < m_started;
        if (!m_policy->TakeBatch(worker, othersBusy, Now()))
            return;
        m_idle.erase(next);
        m_assigned[worker] = NextToRender();
        --m_waitingForRender;
        m_workerGo[worker].notify_one();
    }
}

// Idle workers leave once the input has ended and nothing waits for them; the others see the
// end when they finish their batch.
void Handover::ReleaseIdleAtEnd()
{
    if (m_inputEnded && m_waitingForRender == 0)
        for (std::size_t worker : m_idle)
            m_workerGo[worker].notify_one();
}

// The oldest batch that waits for a worker, or null.
Slot* Handover::NextToRender()
{
    for (Slot* slot : m_pool.InFlight())
        if (slot->state == SlotState::Read && !Assigned(slot))
            return slot;
    return nullptr;
}

bool Handover::Assigned(const Slot* slot) const
{
    return std::find(m_assigned.begin(), m_assigned.end(), slot) != m_assigned.end();
}

Slot* Handover::AwaitBatch(std::size_t worker)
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
    slot->state = SlotState::Rendering;
    m_pool.GiveDestination(*slot);
    return slot;
}

void Handover::FinishBatch(std::size_t worker, Slot* slot, double seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    slot->state = SlotState::Rendered;
    m_pool.ReleaseSource(*slot);
    ++m_waitingForWrite;
    m_policy->Rendered(worker, slot->frames, seconds, slot->freshDestination, Now());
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

Slot* Handover::AwaitRendered()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_writerGo.wait(lock, [&] { return m_stopped || WriterMayGo(); });
    if (m_stopped || m_pool.InFlight().empty())
        return nullptr;
    Slot* slot = m_pool.InFlight().front();
    slot->state = SlotState::Writing;
    --m_waitingForWrite;
    WakeReader();
    return slot;
}

void Handover::Written(Slot* slot, double seconds, std::uint64_t written)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_policy->Written(slot->frames, seconds);
    m_pool.ReleaseOldest();
    m_framesWritten = written;
    WakeReader();
}

PipelineResult Handover::Result()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return PipelineResult{m_framesWritten, m_policy->WorkersThatRendered(), m_partialBytes,
                          m_error};
}

double Handover::Now() const
{
    return std::chrono::duration<double>(Clock::now() - m_begin).count();
}

bool Handover::MayReadAhead() const
{
    return m_policy->MayReadAhead(
        Queues{m_pool.InFlight().size(), m_waitingForRender, m_waitingForWrite, m_idle.size()});
}

bool Handover::WriterMayGo() const
{
    const std::deque<Slot*>& inFlight = m_pool.InFlight();
    return (!inFlight.empty() && inFlight.front()->state == SlotState::Rendered) ||
           (m_inputEnded && inFlight.empty());
}

void Handover::WakeReader()
{
    if (MayReadAhead())
        m_readerGo.notify_one();
}

void Handover::WakeWriter()
{
    if (WriterMayGo())
        m_writerGo.notify_one();
}

}  // namespace velfx
