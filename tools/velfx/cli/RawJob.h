// The raw-stream job a parsed `velfx apply --raw` command line asks for.
#pragma once

#include "cli/Cli.h"
#include "raw/RawStream.h"

namespace velfx {

// A raw stream is read by one thread, and its frames move through memory at the speed of
// a copy. Measured on 1080p and 4K streams from the page cache: Solarize and Film Gain keep
// up with the reader on one or two threads, Splash gains up to three or four, and past four
// every effect got slower at 4K, as each thread's frames and field take fresh memory. So
// without --threads a stream gets at most this many (--help says so).
constexpr unsigned kRawStreamThreads = 4;

// Every field of the job from `line`, for effect `effect`: the size, seeds, frame numbers and
// range, the thread count (without --threads, one per usable processor, at most four), input
// and output, and progress when not --quiet and stderr is a terminal.
RawStreamJob RawStreamJobFor(const CommandLine& line, int effect);

}  // namespace velfx
