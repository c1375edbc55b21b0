// "Solarize": folds every colour value of 128 or more back to 255 minus itself.
#pragma once

#include "velEffect/EffectBase.h"

class CSolarizeEffect : public CEffectBase {
public:
    long Apply(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
               int extra3) override;
};
