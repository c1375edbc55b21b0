// The random field: sizing, reuse and refill.
#include "velEffect/random/RandomField.h"

#include "velEffect/cpu/KernelTable.h"

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#  include <sys/mman.h>
#endif

namespace {

// A field is touched fresh at the first render of its size, and a 4K one is 66 MB: on small
// pages that is 16,000 faults, more than the render itself costs. Asking for 2 MiB pages
// over the part of the array that covers whole ones leaves the values and their reuse as
// they are; where huge pages are off or used up, the hint does nothing.
void AdviseHugePages(std::int32_t* values, std::int32_t count)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(values);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(values + count);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = end & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)values;
    (void)count;
#endif
}

}  // namespace

std::int32_t RandomFieldCount(long width, long height)
{
    const std::int64_t w = width;
    const std::int64_t h = height;
    // w * h > kMaxFieldPixels, asked without forming a product that could overflow.
    if (w > 0 && h > kMaxFieldPixels / w)
        throw std::bad_alloc();
    return static_cast<std::int32_t>((2 * w * h + 15) / 16 * 16);
}

CRandomField::~CRandomField()
{
    delete[] randomValues;
    randomValues = nullptr;
}

std::int32_t* CRandomField::ReserveRandomField(CSImage* dst)
{
    const std::int32_t count = RandomFieldCount(dst->Width(), dst->Height());
    if (count != randomCount) {
        delete[] randomValues;
        randomValues = nullptr;
        randomCount = count;
    }
    // Not cleared: every path refills all randomCount values before anything reads them, and
    // clearing would only write a fresh field (16 MB at 1080p) once more.
    if (randomValues == nullptr) {
        randomValues = new std::int32_t[static_cast<std::size_t>(randomCount)];
        AdviseHugePages(randomValues, randomCount);
    }
    return randomValues;
}

void CRandomField::PrepareRandomField(CSImage* dst, unsigned int seed)
{
    ReserveRandomField(dst);
    ActiveKernels().fill(randomValues, randomCount, seed);
}
