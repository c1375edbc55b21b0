// Which vector kernels run: SSE2 always, SSE4.1, AVX2 and AVX-512 when the processor and the OS
// allow.
#pragma once

// Ordered: a level may use every instruction of the levels below it.
enum VectorLevel : int {
    kVectorSse2 = 0,
    kVectorSse41 = 1,
    kVectorAvx2 = 2,
    kVectorAvx512 = 3,  // AVX-512 F, BW and VL
};
constexpr int kVectorLevelCount = 4;

// What this processor and OS support, from cpuid and xgetbv.
VectorLevel SupportedVectorLevel();

// The level the vector kernels use: the supported one, lowered to VEL_VECTOR_LEVEL ("sse2",
// "sse4.1", "avx2" or "avx512") when that is set, or to g_vectorLevelLimit when a test set it.
// Never above what the processor supports. Read by every vector render; cheap after the first.
VectorLevel ActiveVectorLevel();

// Test hook for programs that link the module's code: -1 (the default) leaves the choice to
// the processor and the environment; 0 .. kVectorLevelCount - 1 caps the level.
extern int g_vectorLevelLimit;

// The levels' names, as VEL_VECTOR_LEVEL takes them and the kernel tables' rows carry them.
inline constexpr const char* kVectorLevelNames[kVectorLevelCount] = {"sse2", "sse4.1", "avx2",
                                                                     "avx512"};

// "sse2", "sse4.1", "avx2", "avx512": the name of the level's row in the kernel table.
const char* VectorLevelName(VectorLevel level);
