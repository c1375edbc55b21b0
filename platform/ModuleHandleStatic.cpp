// The module's handle where it is linked into its host's program (the WebAssembly build): one
// module per program, so the address of an object of its own names it. dladdr there reports
// no base address.
#include "platform/ModuleHandle.h"

HINSTANCE SelfHandle()
{
    static const char anchor = 0;
    return reinterpret_cast<HINSTANCE>(const_cast<char*>(&anchor));
}
