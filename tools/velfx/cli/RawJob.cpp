// Mapping a command line onto a raw-stream job, for velfx and for the raw fuzz target alike.
#include "cli/RawJob.h"

#include "io/Machine.h"

#include <algorithm>

namespace velfx {

RawStreamJob RawStreamJobFor(const CommandLine& line, int effect)
{
    RawStreamJob job;
    job.effect = effect;
    job.width = line.width;
    job.height = line.height;
    job.seed = line.seed;
    job.seedStep = line.seedStep;
    job.blendWeight = line.blendWeight;
    job.firstFrame = line.firstFrame;
    job.frameRange = line.frameRange;
    job.frames.first = line.rangeFirst;
    job.frames.count = line.rangeCount;
    job.threads =
        line.threads != 0 ? line.threads : std::min(UsableProcessors(), kRawStreamThreads);
    job.input = line.input;
    job.output = line.output;
    job.manifest = line.manifest;
    job.progress = !line.quiet && IsTerminal(stderr);
    return job;
}

}  // namespace velfx
