// The one kernel table: the kernels of each path, and the choice among them.
// One row for the scalar path and one per vector level, each with the entries of the three
// effects and the field fill.
#pragma once

#include "velEffect/cpu/VectorLevel.h"

#include <cstdint>

// What every kernel is told about a frame: both frames share the size; each has its pitch.
struct KernelFrame {
    unsigned char* dst;
    const unsigned char* src;
    long width;
    long height;
    long dstPitch;
    long srcPitch;
};

class CSImage;

// The frame description of a render: bits and pitch of each frame, the size from `src` (the
// effect base has made sure both frames have it).
KernelFrame KernelFrameOf(CSImage* dst, CSImage* src);

using SolarizeEntry = void (*)(const KernelFrame& frame);
// Fills values[0 .. count) from `seed` (count a multiple of 4).
using FillEntry = void (*)(std::int32_t* values, std::int32_t count, std::uint32_t seed);
// A random effect's entry: fills the whole field of `count` values from `seed` as the row's fill
// does, then renders the frame with `range` (8 << the effect's strength level). Fused kernels do
// both in one pass; the others call the row's fill and then their kernel.
using RandomEntry = void (*)(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                             std::uint32_t seed, std::int32_t range);
// Whether an entry that holds only for some frames serves this one.
using ServesFrame = bool (*)(const KernelFrame& frame, std::int32_t range);

struct KernelSet {
    const char* name;  // "scalar" or the vector level's name
    SolarizeEntry solarize;
    RandomEntry filmGrain;
    RandomEntry splash;
    // Null when `splash` serves every frame; the frames it refuses go to the row below.
    ServesFrame splashServes;
    FillEntry fill;
};

// Row 0 is the scalar set, row 1 + level the set of that vector level.
constexpr int kKernelSetCount = 1 + kVectorLevelCount;
const KernelSet& KernelSetAt(int row);
const KernelSet& ScalarKernels();
const KernelSet& VectorKernels(VectorLevel level);

// The set a render uses now: the scalar one when g_useVector is 0, else the active vector level's
// (ActiveVectorLevel, which g_vectorLevelLimit may lower between renders).
const KernelSet& ActiveKernels();

// The Splash entry of `set` for this frame: its own, or the nearest row below whose entry
// serves the frame.
RandomEntry SplashEntry(const KernelSet& set, const KernelFrame& frame, std::int32_t range);
