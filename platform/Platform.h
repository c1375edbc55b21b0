// The one place that decides the platform: Windows headers there, our stand-ins elsewhere.
#pragma once

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <oleauto.h>
#else
#  include "platform/Win32Compat.h"
#endif
