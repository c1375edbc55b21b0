// The image's table of C++ dynamic initialisers: clang puts a pointer to each one in a
// .CRT$XCU section; the linker sorts .CRT$XC* sections by name, so the two markers below
// (in .CRT$XCA and .CRT$XCZ) bracket them.
#pragma once

using Initializer = void (*)();

#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA"))
    __attribute__((used)) static const Initializer g_initializersBegin = nullptr;
__declspec(allocate(".CRT$XCZ"))
    __attribute__((used)) static const Initializer g_initializersEnd = nullptr;

// Runs the initialisers in order. The linker may pad between sections, hence the null check.
inline void RunInitializers()
{
    for (const Initializer* entry = &g_initializersBegin + 1; entry < &g_initializersEnd; ++entry) {
        if (*entry != nullptr)
            (*entry)();
    }
}

// Both entry points pull the load configuration in; nothing else refers to it. Its symbol has
// the C underscore of 32-bit x86; x64 decorates no C name.
#if defined(_M_IX86)
#  pragma comment(linker, "/include:__load_config_used")
#else
#  pragma comment(linker, "/include:_load_config_used")
#endif
