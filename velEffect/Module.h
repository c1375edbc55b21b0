// Module-wide state of velEffect: its handle and the kernel switch.
#pragma once

#include "platform/Platform.h"

// Set once by DllMain at process attach; every string lookup goes through it.
extern HINSTANCE g_hModule;

// Non-zero selects the vector kernels and the four-lane generator, zero the scalar ones. The
// vector kernels run at the best level the processor has (velEffect/cpu/VectorLevel.h), all
// with the bytes of the SSE2 ones. Read by every render; the module itself never writes it.
extern int g_useVector;
