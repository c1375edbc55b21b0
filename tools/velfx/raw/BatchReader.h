// Filling a raw pipeline's slot from the input: whole reads of a file, polled ones of a pipe.
#pragma once

#include "io/Wakeup.h"
#include "raw/RawInput.h"
#include "raw/SplitRead.h"
#include "raw/Slots.h"

#include <cstddef>
#include <memory>
#include <string>

namespace velfx {

// The reader thread's own: only Wake may be called from another thread.
class BatchReader {
public:
    enum class Fill { Full, Ended, Stopped };

    BatchReader(RawInput& input, std::size_t frameBytes, std::size_t batchFrames);

    // Starts the helper that reads a large block's second half (SplitReader), where the
    // input is a regular file and a batch is large enough to gain from it.
    void StartHelper();

    // Reads up to a batch into `slot`, leaving in `have` the bytes that came. Stopped when
    // a wait for input was woken (Wake), or on a failure, which `error` then says.
    Fill FillSlot(Slot& slot, std::size_t& have, std::string& error);

    // Ends a wait for input at once, and every one after it.
    void Wake() { m_wakeup.Wake(); }

private:
    // False when woken. A regular file never makes a read wait for data, so it goes
    // without the poll (whose cost shows at the speed files are read from cache).
    bool WaitForInput() { return m_inputRegular || m_wakeup.WaitReadable(m_input.Descriptor()); }

    RawInput& m_input;
    const bool m_inputRegular;
    const std::size_t m_frameBytes;
    const std::size_t m_batchBytes;
    Wakeup m_wakeup;
    std::unique_ptr<SplitReader> m_splitReader;  // null for small reads
};

}  // namespace velfx
