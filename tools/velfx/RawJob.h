// The raw-stream job a parsed `velfx apply --raw` command line asks for.
#pragma once

#include "Cli.h"
#include "RawStream.h"

namespace velfx {

// Every field of the job from `line`, for effect `effect`: the size, seeds, frame numbers and
// range, the thread count (without --threads, one per usable processor, at most four), input
// and output, and progress when not --quiet and stderr is a terminal.
RawStreamJob RawStreamJobFor(const CommandLine& line, int effect);

}  // namespace velfx
