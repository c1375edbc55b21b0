// Stand-ins for the few Windows types and services the effect module and its hosts use.
#pragma once

#include <cstdint>

#if defined(VEL_OLEAUT_BUILDING)
#  define VEL_OLEAUT_API extern "C" __attribute__((visibility("default")))
#else
#  define VEL_OLEAUT_API extern "C"
#endif

#define WINAPI
#ifndef TRUE
#  define TRUE 1
#endif
#ifndef FALSE
#  define FALSE 0
#endif

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using HRESULT = std::int32_t;
using LPVOID = void*;
// UTF-16 code units, as on Windows; wchar_t is 32 bits here.
using WCHAR = char16_t;
using OLECHAR = char16_t;
// An OLECHAR string literal, as Windows spells it.
#define OLESTR(text) u##text
using LPWSTR = WCHAR*;
using BSTR = OLECHAR*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// BSTR: a 32-bit byte length stored just before the first unit, the units, then a NUL unit.
// These live in one shared library so that a string allocated by the module can be freed by
// its host. SysAllocString returns null for a null argument or when memory runs out.
VEL_OLEAUT_API BSTR SysAllocString(const OLECHAR* text);
VEL_OLEAUT_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
VEL_OLEAUT_API void SysFreeString(BSTR text);
VEL_OLEAUT_API UINT SysStringLen(BSTR text);
VEL_OLEAUT_API UINT SysStringByteLen(BSTR text);

// Reads string `id` from the string table of `module`, which must be the handle the module
// received in DllMain. Copies at most max - 1 units and a NUL, returns the units copied, or 0
// when the id is missing. With max == 0, stores a read-only pointer to the text in *buffer
// instead and returns its length. Linked into each module with its own table.
extern "C" int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int max);

// Provided by the module; called with DLL_PROCESS_ATTACH when the module is loaded and with
// DLL_PROCESS_DETACH when it is unloaded.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
