// What velfx needs from the operating system: the loader's services (loading the module,
// finding the executable, standard descriptors), terminals, processors and frame memory.
#pragma once

#include "common/ErrorText.h"
#include "common/StandardDescriptors.h"
#include "loader/Folders.h"

#include <cstddef>
#include <cstdio>

namespace velfx {

using velLoader::FileExists;
using velProcess::LastErrorText;
using velProcess::OccupyClosedStandardDescriptors;
using velLoader::ParentFolder;
using velProcess::StandardDescriptorWasClosed;

bool IsTerminal(std::FILE* stream);

// The processors this process may run on (its affinity, which taskset, cgroups and batch
// systems narrow), at least 1.
unsigned UsableProcessors();
// `bytes` of uncleared memory, to be freed with std::free; null when there is none. A block
// of several MiB is aligned for huge pages and asks the system for them, which makes
// touching it for the first time cost one fault per 2 MiB rather than one per 4 KiB.
void* AllocateHugePages(std::size_t bytes);

}  // namespace velfx
