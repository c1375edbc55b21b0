// The one place that decides the platform: Windows headers there, our stand-ins elsewhere.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <oleauto.h>
// Exports are named by velEffect.def there, so the attribute only fixes the linkage.
#  define VEL_MODULE_EXPORT extern "C"
#else
#  include "platform/Win32Compat.h"
#  define VEL_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
