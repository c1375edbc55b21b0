// "Solarize": folds every colour value of 128 or more back to 255 minus itself.
#pragma once

#include "velEffect/EffectBase.h"

class CSolarizeEffect : public CEffectBase {
public:
    long Apply(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
               int extra3) override;
};

// Both kernels walk `height` rows of `width` pixels; neither writes past a row's width.
long SolarizeScalar(unsigned char* dstBits, const unsigned char* srcBits, long width, long height,
                    long dstPitch, long srcPitch);
// Takes the size and source pitch from `src`, the destination pitch from `dst`.
void SolarizeVector(CSImage* dst, CSImage* src);
