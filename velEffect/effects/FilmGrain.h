// "Film Gain": adds random grain, the same signed offset to a pixel's three colour channels.
#pragma once

#include "velEffect/EffectBase.h"
#include "velEffect/random/RandomField.h"

#include <cstdint>

class CFilmGrainEffect : public CEffectBase {
public:
    long Apply(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
               int extra3) override;

    const CRandomField& Field() const { return randomField; }

private:
    CRandomField randomField;  // randomCount, randomValues
    std::int32_t level = 3;   // range 64: offsets -31 .. +32
};

// Pixel x of row y takes values[y * width + x]. Writes `width` pixels of `height` rows.
void GrainScalar(unsigned char* dstBits, const unsigned char* srcBits, const std::int32_t* values,
                 long width, long height, long dstPitch, long srcPitch, std::int32_t range);
// Size and source pitch from `src`, destination pitch from `dst`. Pixel x of row y takes
// values[y * 4 * (W / 4) + x]: the last W mod 4 pixels of a row reuse the values of the next
// row's first pixels.
void GrainVector(CSImage* dst, CSImage* src, const std::int32_t* values, std::int32_t level);
