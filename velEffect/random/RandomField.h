// The field of random values a random effect rebuilds from the seed at every render, and the
// level rule that turns a value into a signed offset by the effect's strength level.
#pragma once

#include <velEffect/SImage.h>

#include <cstdint>

// Strength level s: range = 8 << s, offsets half - (r mod range) in 1 - half .. half, with
// half = range / 2. The kernels take the range alone and work out the rest.
constexpr std::int32_t StrengthRange(std::int32_t strengthLevel)
{
    return 8 << strengthLevel;
}

// The count and the array's size in bytes are 32-bit quantities, so the field serves frames
// of at most this many pixels: 2 * pixels rounded up to 16, times 4 bytes, stays below 2^32.
constexpr std::int64_t kMaxFieldPixels = (std::int64_t{1} << 29) - 8;

// Two values per pixel, rounded up to a multiple of 16. Throws std::bad_alloc when the frame
// has more than kMaxFieldPixels pixels (the product is formed without overflow).
std::int32_t RandomFieldCount(long width, long height);

// Owned by each random effect: `randomCount` values at `randomValues`, both kept between
// renders so that frames of a constant size allocate nothing.
class CRandomField {
public:
    CRandomField() = default;
    ~CRandomField();
    CRandomField(const CRandomField&) = delete;
    CRandomField& operator=(const CRandomField&) = delete;

    // Sizes the field for `dst` and refills all of it from `seed`, with the four-lane
    // generator when g_useVector is set and the scalar one otherwise. The array is replaced
    // only when the count changes, and is not cleared: the fill writes every value.
    // A frame too large for the field throws std::bad_alloc before anything changes. A failed
    // allocation throws std::bad_alloc and leaves no array; the next render allocates again.
    void PrepareRandomField(CSImage* dst, unsigned int seed);
    // The sizing and reuse half of PrepareRandomField, for the effects: the kernel entries
    // of the table fill the field themselves (velEffect/cpu/KernelTable.h). Returns the array
    // of Count() values, not yet refilled.
    std::int32_t* ReserveRandomField(CSImage* dst);

    std::int32_t Count() const { return randomCount; }
    const std::int32_t* Values() const { return randomValues; }

private:
    std::int32_t randomCount = 0;
    std::int32_t* randomValues = nullptr;
};
