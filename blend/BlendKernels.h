// The blend's kernels, one per vector level beside the scalar definition, and their table.
//
// BlendAvx2.cpp is compiled for AVX2, so what it shares with the others sits in BlendRule.h,
// of internal linkage only (as velEffect/effects/Kernels.h explains for the module).
// Memory rule of every kernel: nothing is read or written past 4 * width bytes of a row.
#pragma once

#include "velEffect/cpu/KernelTable.h"

namespace velBlend {

// A kernel mixes the frames as the module's kernels see them: `dst` holds the effect's result
// and receives the mix, `src` is the frame the effect read. `weight` is 0 .. 256.
using BlendKernel = void (*)(const KernelFrame& frame, int weight);

void BlendScalar(const KernelFrame& frame, int weight);
void BlendSse2(const KernelFrame& frame, int weight);
void BlendAvx2(const KernelFrame& frame, int weight);

struct BlendKernelRow {
    const char* name;  // "scalar" or the vector level's name
    BlendKernel blend;
};

// Row 0 is the scalar definition, row 1 + level the kernel of that vector level, as in the
// module's kernel table.
int BlendKernelRowCount();
const BlendKernelRow& BlendKernelAt(int row);

// The kernel of the vector level the module would choose now.
BlendKernel ActiveBlendKernel();

}  // namespace velBlend
