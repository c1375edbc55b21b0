// What velfx asks of the machine beyond files: terminals, processors and frame memory. The
// process's own services (common/) and the loader's are included from there by their users.
#pragma once

#include <cstddef>
#include <cstdio>

namespace velfx {

bool IsTerminal(std::FILE* stream);

// The processors this process may run on (its affinity, which taskset, cgroups and batch
// systems narrow), at least 1.
unsigned UsableProcessors();
// `bytes` of uncleared memory, to be freed with std::free; null when there is none. A block
// of several MiB is aligned for huge pages and asks the system for them, which makes
// touching it for the first time cost one fault per 2 MiB rather than one per 4 KiB.
void* AllocateHugePages(std::size_t bytes);

}  // namespace velfx
