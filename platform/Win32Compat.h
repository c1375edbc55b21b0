// Stand-ins for the few Windows types and services the effect module and its hosts use.
#pragma once

#include <velEffect/OleAut.h>

#include <cstdint>

#define WINAPI
#ifndef TRUE
#  define TRUE 1
#endif
#ifndef FALSE
#  define FALSE 0
#endif

using BOOL = int;
using DWORD = std::uint32_t;
using LPVOID = void*;
using WCHAR = OLECHAR;
// An OLECHAR string literal, as Windows spells it.
#define OLESTR(text) u##text
using LPWSTR = WCHAR*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// Reads string `id` from the string table of `module`, which must be the handle the module
// received in DllMain. Copies at most max - 1 units and a NUL, returns the units copied, or 0
// when the id is missing. With max == 0, stores a read-only pointer to the text in *buffer
// instead and returns its length. Linked into each module with its own table.
extern "C" int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int max);

// Provided by the module; called with DLL_PROCESS_ATTACH when the module is loaded and with
// DLL_PROCESS_DETACH when it is unloaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
