// The raw pipeline's slots: batches of frames with their buffers, and the pool that reuses them.
#pragma once

#include "raw/FrameBuffer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace velfx {

// A slot of a 1080p or 4K frame is touched fresh once and then reused for the whole stream:
// on huge pages that costs a fault per 2 MiB instead of one per 4 KiB. Measured against small
// pages (interleaved, from the page cache), one thread rendered 4K Solarize in half the time
// and 1080p streams about a fifth faster; with several threads at 4K the tails grew longer.
constexpr PixelMemory::Pages kSlotPages = PixelMemory::Pages::Huge;

enum class SlotState { Reading, Read, Rendering, Rendered, Writing };

// A batch of frames: read into `src`, rendered into `dst`. Either is empty while the batch
// does not need it.
struct Slot {
    PixelMemory src;
    PixelMemory dst;
    std::uint64_t firstFrame = 0;
    std::size_t frames = 0;
    SlotState state = SlotState::Reading;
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
        slot->state = SlotState::Reading;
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

}  // namespace velfx
