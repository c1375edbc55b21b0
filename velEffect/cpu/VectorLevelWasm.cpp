// Choosing the vector level in the WebAssembly build: there is no cpuid, and an engine that
// runs this module at all has 128-bit SIMD, on which SSE2 and SSE4.1 are both built. The
// levels above SSE4.1 are not built here, so the choice never reaches their rows.
#include "velEffect/cpu/VectorLevel.h"

int g_vectorLevelLimit = -1;

VectorLevel SupportedVectorLevel()
{
    return kVectorSse41;
}

// The JavaScript API picks the level of each render through g_vectorLevelLimit; there is no
// environment to read.
VectorLevel ActiveVectorLevel()
{
    const int supported = SupportedVectorLevel();
    const int limit = g_vectorLevelLimit;
    return static_cast<VectorLevel>(limit >= 0 && limit < supported ? limit : supported);
}

const char* VectorLevelName(VectorLevel level)
{
    return kVectorLevelNames[level];
}
