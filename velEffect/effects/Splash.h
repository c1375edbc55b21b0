// "Splash": every pixel takes the colour of a randomly displaced nearby source pixel.
#pragma once

#include "velEffect/EffectBase.h"
#include "velEffect/random/RandomField.h"

#include <cstdint>

class CSplashEffect : public CEffectBase {
public:
    long Apply(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
               int extra3) override;

    const CRandomField& Field() const { return randomField; }

private:
    std::int32_t level = 0;    // range 8: displacements -3 .. +4 in each direction
    CRandomField randomField;  // randomCount, randomValues
};

// Pixel x of row y takes its column value from values[2 * (y * width + x)] and its row value
// from the next one. Writes bytes 0..2 of each pixel; byte 3 of the destination keeps its
// value. Returns 0.
long SplashScalar(unsigned char* dstBits, const unsigned char* srcBits, const std::int32_t* values,
                  long width, long height, long dstPitch, long srcPitch, std::int32_t range);
// Size and source pitch from `src`, destination pitch from `dst`. Each row is walked in
// groups of four pixels, the last one short when W mod 4 > 0; lane i of group g of row y
// takes its column value from values[2 * (y * groupsPerRow + g) + i] and its row value from
// the next one, so neighbouring lanes share values and about W * H / 2 are read. Copies all
// four bytes of the source pixel.
void SplashVector(CSImage* dst, CSImage* src, const std::int32_t* values, std::int32_t level);
