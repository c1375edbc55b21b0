// The DllMain of a DLL that has no work of its own at load (SImage.dll): the linker takes it
// from the runtime library only when the DLL defines none.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
