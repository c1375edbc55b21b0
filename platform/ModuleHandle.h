// The handle DllMain receives and LoadStringW checks: the module's identity in its process.
#pragma once

#include "platform/Win32Compat.h"

// Non-null once the module is in memory; the same value on every call.
HINSTANCE SelfHandle();
