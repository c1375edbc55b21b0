// The random field: sizing, reuse and refill.
#include "velEffect/random/RandomField.h"

#include "velEffect/cpu/KernelTable.h"

#include <new>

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
    if (randomValues == nullptr)
        randomValues = new std::int32_t[static_cast<std::size_t>(randomCount)];
    return randomValues;
}

void CRandomField::PrepareRandomField(CSImage* dst, unsigned int seed)
{
    ReserveRandomField(dst);
    ActiveKernels().fill(randomValues, randomCount, seed);
}
