// The blend's kernels, one per vector level beside the scalar definition, and their table.
//
// BlendAvx2.cpp is compiled for AVX2, so what it shares with the others sits in BlendRule.h,
// of internal linkage only (as velEffect/effects/Kernels.h explains for the module).
// Memory rule of every kernel: nothing is read or written past 4 * width bytes of a row.
#pragma once

namespace velBlend {

// The rows a kernel mixes: `dst` holds the effect's result and receives the mix.
struct BlendRows {
    unsigned char* dst;
    const unsigned char* src;
    long width;
    long height;
    long dstPitch;
    long srcPitch;
};

// `weight` is 0 .. 256.
using BlendKernel = void (*)(const BlendRows& rows, int weight);

void BlendScalar(const BlendRows& rows, int weight);
void BlendSse2(const BlendRows& rows, int weight);
void BlendAvx2(const BlendRows& rows, int weight);

struct BlendKernelRow {
    const char* name;  // "scalar" or the level's name
    BlendKernel blend;
};

// Row 0 is the scalar definition, row 1 + level the kernel of that vector level, as in the
// module's kernel table.
int BlendKernelRowCount();
const BlendKernelRow& BlendKernelAt(int row);

// The kernel of the level the module would choose now.
BlendKernel ActiveBlendKernel();

}  // namespace velBlend
