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

    // Range 8: displacements -3 .. +4 in each direction. Hosts work out the seed period from
    // it (SeedPeriod.h).
    static constexpr std::int32_t kStrengthLevel = 0;

private:
    std::int32_t level = kStrengthLevel;
    CRandomField randomField;  // randomCount, randomValues
};
