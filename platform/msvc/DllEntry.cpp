// The entry point of every DLL of the MSVC-ABI build: runs the image's C++ initialisers at
// process attach, then hands every notification to the DLL's own DllMain.
#include "Initializers.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        RunInitializers();
    return DllMain(module, reason, reserved);
}
