// The one kernel table, and the one place that picks a row of it.
// The row follows g_useVector and the active vector level. Adding a level: its enum value
// (VectorLevel.h), its row here, its files and their compile flags (velEffect/CMakeLists.txt).
#include "velEffect/cpu/KernelTable.h"

#include "velEffect/Module.h"
#include "velEffect/effects/Kernels.h"
#include "velEffect/random/Random.h"

#include <velEffect/SImage.h>

namespace {

using FieldKernel = void (*)(const KernelFrame& frame, const std::int32_t* values,
                             std::int32_t range);

// The entry of a kernel that reads a field already filled: the row's fill, then the kernel.
template <FillEntry Fill, FieldKernel Kernel>
void FillThenRender(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                    std::uint32_t seed, std::int32_t range)
{
    Fill(values, count, seed);
    Kernel(frame, values, range);
}

constexpr KernelSet kKernelTable[kKernelSetCount] = {
    {"scalar", SolarizeScalar, FillThenRender<FillRandom, GrainScalar>,
     FillThenRender<FillRandom, SplashScalar>, nullptr, FillRandom},
    {kVectorLevelNames[kVectorSse2], SolarizeSse2, FillThenRender<FillRandom4, FilmGrainSse2>,
     FillThenRender<FillRandom4, SplashSse2>, nullptr, FillRandom4},
    // Solarize has no SSE4.1 kernel: three instructions a step leave nothing to gain. Splash's
    // SSE4.1 and AVX2 kernels hold for range 8 (strength level 0) alone, and only on frames whose
    // source offsets fit 32 bits; SplashWideHandles sends the others to the SSE2 kernel.
    {kVectorLevelNames[kVectorSse41], SolarizeSse2,
     FillThenRender<FillRandom4Sse41, FilmGrainSse41>,
     FillThenRender<FillRandom4Sse41, SplashSse41>, SplashWideHandles, FillRandom4Sse41},
    // Film Gain and Splash fill the field themselves as they render.
    {kVectorLevelNames[kVectorAvx2], SolarizeAvx2, FilmGrainAvx2, SplashAvx2, SplashWideHandles,
     FillRandom4Avx2},
    // Only Splash gains from AVX-512: the fill and Film Gain measured alike at the alignment
    // real frames have, and Solarize slower, as a 64-byte access off a line boundary always
    // splits it.
    {kVectorLevelNames[kVectorAvx512], SolarizeAvx2, FilmGrainAvx2, SplashAvx512, SplashWideHandles,
     FillRandom4Avx2},
};

}  // namespace

KernelFrame KernelFrameOf(CSImage* dst, CSImage* src)
{
    return KernelFrame{dst->GetBits(), src->GetBits(), src->Width(),
                       src->Height(),  dst->Pitch(),   src->Pitch()};
}

const KernelSet& KernelSetAt(int row)
{
    return kKernelTable[row];
}

const KernelSet& ScalarKernels()
{
    return kKernelTable[0];
}

const KernelSet& VectorKernels(VectorLevel level)
{
    return kKernelTable[1 + level];
}

const KernelSet& ActiveKernels()
{
    return g_useVector ? VectorKernels(ActiveVectorLevel()) : ScalarKernels();
}

RandomEntry SplashEntry(const KernelSet& set, const KernelFrame& frame, std::int32_t range)
{
    const KernelSet* row = &set;
    while (row->splashServes != nullptr && !row->splashServes(frame, range))
        --row;
    return row->splash;
}
