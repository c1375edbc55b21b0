// The module's handle where it is a shared object: its load address, as on Windows.
#include "platform/ModuleHandle.h"

#include <dlfcn.h>

HINSTANCE SelfHandle()
{
    static const char anchor = 0;
    Dl_info info{};
    if (dladdr(&anchor, &info) == 0)
        return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}
