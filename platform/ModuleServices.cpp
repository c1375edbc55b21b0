// What the loader and the resource services do for a module on Windows: call DllMain at load
// and unload, and read strings from the module's own table. Compiled into each module.
#include "platform/ModuleHandle.h"
#include "platform/StringTable.h"
#include "platform/Win32Compat.h"

namespace {

const StringResource* FindString(UINT id)
{
    for (unsigned int i = 0; i < g_stringTableSize; ++i)
        if (g_stringTable[i].id == id)
            return &g_stringTable[i];
    return nullptr;
}

__attribute__((constructor)) void AttachModule()
{
    DllMain(SelfHandle(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void DetachModule()
{
    DllMain(SelfHandle(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int max)
{
    if (buffer == nullptr || max < 0 || module == nullptr || module != SelfHandle())
        return 0;
    const StringResource* entry = FindString(id);
    if (entry == nullptr)
        return 0;
    int length = 0;
    while (entry->text[length] != 0)
        ++length;
    if (max == 0) {
        *reinterpret_cast<const WCHAR**>(buffer) = entry->text;
        return length;
    }
    const int copied = length < max - 1 ? length : max - 1;
    for (int i = 0; i < copied; ++i)
        buffer[i] = entry->text[i];
    buffer[copied] = 0;
    return copied;
}
