// The raw frame pipeline: a reader, T workers and a writer, each on a thread of its own.
#pragma once

#include "io/Progress.h"
#include "raw/Cksum.h"
#include "raw/RawInput.h"
#include "raw/RawStream.h"
#include "raw/BatchReader.h"
#include "raw/Handover.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velfx {

// What a manifest records of the frames, checksummed as they pass: the input's whole frames by the
// reader, the output by the writer, each in stream order.
struct StreamChecksums {
    Cksum input;
    Cksum output;
};

// This thread reads batches of frames into slots (a large read from a file in two halves at
// once, with a helper: SplitReader), T workers (one effect object each) render them, and a
// writer thread sends them out in order. A slot's source buffer goes back to the reader as
// soon as its batch is rendered, and its destination once written; a buffer is made only when
// no free one is left. So memory stays within T + 2 buffers of each kind however long the
// stream is, within what the input has filled when it is short, and one worker keeps all
// three stages going with two of each. Workers beyond the first join only while the times
// measured say they pay for the memory they touch (JoinPolicy).
class FramePipeline {
public:
    // `effects`: one a worker. `checksums`: null without a manifest.
    FramePipeline(std::vector<velLoader::EffectModule::Effect>& effects, const RawStreamJob& job,
                  RawInput& input, int output, const std::string& outputName,
                  StreamChecksums* checksums);

    PipelineResult Run();

private:
    // `frame` is the input's own number.
    std::uint32_t SeedOf(std::uint64_t frame) const;
    void Stop(const std::string& error);

    // The three stages' loops, until the input has ended and all is written, or the work
    // stops.
    void Read();
    void Render(std::size_t worker);
    void Write();
    // Renders the slot's frames into its destination; false when the work stopped. A slot
    // being rendered belongs to its worker alone.
    bool RenderBatch(CSEffect& effect, Slot& slot);

    std::vector<velLoader::EffectModule::Effect>& m_effects;
    const RawStreamJob& m_job;
    const int m_output;
    const std::string m_outputName;
    const std::size_t m_frameBytes;
    const std::size_t m_batchFrames;
    BatchReader m_reader;  // the reader's alone but for Wake
    Progress m_progress;   // the writer's alone until it has joined
    Handover m_handover;
    StreamChecksums* const m_checksums;
};

}  // namespace velfx
