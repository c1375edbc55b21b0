// Filling a raw pipeline's slot from the input.
#include "raw/BatchReader.h"

#include "io/Descriptors.h"
#include "common/ErrorText.h"

#include <cerrno>
#include <exception>
#include <new>

namespace velfx {

namespace {

// Reads of a regular file this large go in two halves at once (SplitReader); below it the
// hand-over would cost more than the second half saves.
constexpr std::size_t kSplitBytes = 4 << 20;

}  // namespace

BatchReader::BatchReader(RawInput& input, std::size_t frameBytes, std::size_t batchFrames)
    : m_input(input), m_inputRegular(input.Identity().regular), m_frameBytes(frameBytes),
      m_batchBytes(batchFrames * frameBytes)
{
}

void BatchReader::StartHelper()
{
    if (!m_inputRegular || m_batchBytes < kSplitBytes)
        return;
    try {
        m_splitReader.reset(new SplitReader);
    } catch (const std::exception&) {
        // No helper: the reader reads every byte itself.
    }
}

BatchReader::Fill BatchReader::FillSlot(Slot& slot, std::size_t& have, std::string& error)
{
    try {
        slot.freshSource = !slot.src;
        if (!slot.src)
            slot.src = PixelMemory(m_batchBytes, kSlotPages);
    } catch (const std::bad_alloc&) {
        error = "out of memory for frames of " + std::to_string(m_frameBytes) + " bytes";
        return Fill::Stopped;
    }
    while (have < m_batchBytes) {
        // Whole frames that have arrived go on while the input is quiet: a live stream of
        // small frames is not held back to fill a batch.
        if (have > 0 && have % m_frameBytes == 0 && !m_inputRegular &&
            !InputReady(m_input.Descriptor()))
            break;
        if (!WaitForInput())
            return Fill::Stopped;
        unsigned char* const to = slot.src.Bits() + have;
        const long got = m_splitReader && m_batchBytes - have >= kSplitBytes
                             ? m_input.ReadSplit(*m_splitReader, to, m_batchBytes - have)
                             : m_input.Read(to, m_batchBytes - have);
        if (got < 0 && WouldBlock(errno))
            continue;  // a non-blocking input, emptied by someone else after the poll
        if (got < 0) {
            error = "cannot read " + m_input.Name() + ": " + velProcess::LastErrorText();
            return Fill::Stopped;
        }
        if (got == 0)
            return Fill::Ended;
        have += static_cast<std::size_t>(got);
    }
    return Fill::Full;
}

}  // namespace velfx
