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

    // Range 64: offsets -31 .. +32. Hosts work out the seed period from it (SeedPeriod.h).
    static constexpr std::int32_t kStrengthLevel = 3;

private:
    CRandomField randomField;  // randomCount, randomValues
    std::int32_t level = kStrengthLevel;
};
