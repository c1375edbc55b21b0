// The hidden names of unfinished outputs, removed when a signal ends the process.
#pragma once

#include <cstddef>
#include <string>

namespace velfx {

// The threads that may write outputs at once, each with a slot for its hidden name: above
// velfx's largest --threads, as a batch's workers and a raw stream's writer all write.
constexpr std::size_t kPendingSlots = 320;

// Removes the unfinished outputs that have a name when a signal ends the process (HUP, INT,
// QUIT, PIPE, ALRM, TERM, USR1, USR2, VTALRM, PROF, XCPU, XFSZ; not those ignored at start),
// which then dies of the signal as it would have. Threads writing outputs at that moment make
// no new name; a step already under way is waited for.
void InstallInterruptCleanup();

// Before a step that makes, moves or removes the hidden name `name`. While a signal is
// ending the process, the step is not taken: the calling thread waits to be ended.
void BeginNaming(const std::string& name);
// After that step: the name now exists (`exists`) or not.
void EndNaming(bool exists);

}  // namespace velfx
