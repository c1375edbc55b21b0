// How many seeds apart the random effects of velEffect.eft repeat their patterns, and the seed
// each frame of a stream renders with.
#pragma once

#include "velEffect/EffectCatalogue.h"
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Splash.h"
#include "velEffect/random/Random.h"
#include "velEffect/random/RandomField.h"

#include <cstdint>

namespace velLoader {

// Both generators step a 32-bit state by multiplying and adding modulo 2^32, and yield state
// bits kOutputShift and up. Carries run only upwards, so the low k bits of the state depend
// only on the low k bits of the seed. An effect takes each value modulo its range, a power of
// two, and so sees only state bits kOutputShift .. kOutputShift + log2(range) - 1: seeds that
// agree in their low kOutputShift + log2(range) bits render the same frame. The shift and
// the effects' strength levels are the module's own.
constexpr std::uint32_t RandomEffectPeriod(std::int32_t strengthLevel)
{
    return static_cast<std::uint32_t>(StrengthRange(strengthLevel)) << CRandom::kOutputShift;
}

// Seeds N and N + period render the same frame, by effect index. 0 for an effect that ignores
// its seed (Solarize draws no random values).
constexpr std::uint32_t SeedPeriod(int effectIndex)
{
    return effectIndex >= 0 && effectIndex < velCatalogue::kEffectCount
               ? velCatalogue::kEffects[effectIndex].seedPeriod
               : 0;
}

// The catalogue states the periods; these hold them to the generators and the effects.
static_assert(SeedPeriod(velCatalogue::kFilmGrain) ==
                  RandomEffectPeriod(CFilmGrainEffect::kStrengthLevel),
              "Film Gain's period follows from its strength");
static_assert(SeedPeriod(velCatalogue::kSplash) ==
                  RandomEffectPeriod(CSplashEffect::kStrengthLevel),
              "Splash's period follows from its strength");
static_assert(SeedPeriod(velCatalogue::kSolarize) == 0, "Solarize draws no random values");

// The seed of frame `frame` of a stream whose frame 0 is frame `firstFrame` of the whole
// video: seed + (firstFrame + frame) * step, mod 2^32. Only the low 32 bits of the frame
// number can matter, so a segment renders as it does inside one whole run.
constexpr std::uint32_t StreamFrameSeed(std::uint32_t seed, std::uint32_t step,
                                        std::uint64_t firstFrame, std::uint64_t frame)
{
    return seed + static_cast<std::uint32_t>(firstFrame + frame) * step;
}

}  // namespace velLoader
