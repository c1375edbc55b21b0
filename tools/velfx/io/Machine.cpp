// Terminals, processors and frame memory, as velfx asks the system for them.
#include "io/Machine.h"

#include <cstdlib>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velfx {

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

unsigned UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // More processors than a cpu_set_t holds, or no answer.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

void* AllocateHugePages(std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (bytes >= 2 * kHugePage) {
        const std::size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void* block = nullptr;
        if (posix_memalign(&block, kHugePage, whole) != 0)
            return nullptr;
        // Only a hint: where huge pages are off or used up, the block has small pages.
        madvise(block, whole, MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::malloc(bytes > 0 ? bytes : 1);
}

}  // namespace velfx
