// Mapping a command line onto a raw-stream job, for velfx and for the raw fuzz target alike.
#include "RawJob.h"

#include "System.h"

#include <algorithm>

namespace velfx {

namespace {

// A raw stream is read by one thread, and its frames move through memory at the speed of
// a copy. Measured on 1080p and 4K streams from the page cache: Solarize and Film Gain keep
// up with the reader on one or two threads, Splash gains up to three or four, and past four
// every effect got slower at 4K, as each thread's frames and field take fresh memory.
constexpr unsigned kRawStreamThreads = 4;

}  // namespace

RawStreamJob RawStreamJobFor(const CommandLine& line, int effect)
{
    RawStreamJob job;
    job.effect = effect;
    job.width = line.width;
    job.height = line.height;
    job.seed = line.seed;
    job.seedStep = line.seedStep;
    job.firstFrame = line.firstFrame;
    job.frameRange = line.frameRange;
    job.frames.first = line.rangeFirst;
    job.frames.count = line.rangeCount;
    job.threads = line.threads != 0 ? line.threads
                                    : std::min(UsableProcessors(), kRawStreamThreads);
    job.input = line.input;
    job.output = line.output;
    job.progress = !line.quiet && IsTerminal(stderr);
    return job;
}

}  // namespace velfx
