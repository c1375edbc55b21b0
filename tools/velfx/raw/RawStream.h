// Streams of raw frames: W x H pixels of four bytes each, back to back, no header.
#pragma once

#include "loader/EffectModule.h"
#include "raw/RawInput.h"
#include "blend/Blend.h"

#include <cstdint>
#include <string>

namespace velfx {

struct RawStreamJob {
    int effect = 0;
    long width = 0;
    long height = 0;
    std::uint32_t seed = 0;      // frame i renders with seed + (firstFrame + i) * seedStep,
    std::uint32_t seedStep = 1;  // mod 2^32
    int blendWeight = velBlend::kFullWeight;  // each result mixed with its frame by this weight
    std::uint64_t firstFrame = 0;             // the seeds' number of the input's frame 0
    bool frameRange = false;  // render `frames` of a file instead of the whole input
    FrameRange frames;
    unsigned threads = 1;      // frames rendered at once, one effect object each
    std::string input = "-";   // "-": stdin
    std::string output = "-";  // "-": stdout
    std::string manifest;      // empty: none; else written once the output is (Manifest.h)
    bool progress = false;     // frames done and rate on stderr, redrawn in place
    // Workers join whenever a batch waits, whatever the times measured say (EveryWorkerJoins
    // in raw/JoinPolicy.h, not MeasuredJoins): for tests and fuzzing, which must see several
    // workers render.
    bool everyWorker = false;
};

// Renders every whole frame of the input to the output in input order; with `frameRange`,
// the frames of the range that the input holds, numbered and seeded as the input's own. The
// bytes do not depend on `threads`. A regular output file is replaced only at the end, so a
// failure leaves it as it was; a pipe or device gets the frames as they come. Throws
// UsageError when input and output are the same file, and Failure when the effect cannot be
// made, a file cannot be opened, a range does not fit the input (see RawInput; nothing is
// written then), reading or writing fails, or the input ends inside a frame (after putting in
// place every whole frame before it, if there is one and no range was given). A write
// failure stops the work at once, even while the input is still open. Returns the number of
// frames written, and in `workersThatRendered`, if given, how many workers rendered. With a
// `manifest`, a manifest that belongs to another render (or a file that is none) fails the
// job before it reads a frame, and the new one is written after the output is in place.
std::uint64_t RenderRawStream(const velLoader::EffectModule& module, const RawStreamJob& job,
                              unsigned* workersThatRendered = nullptr);

}  // namespace velfx
