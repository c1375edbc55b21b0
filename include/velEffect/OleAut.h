// BSTR on Linux: the type and the Sys* functions of libvelOleAut, as a host needs them to free
// the texts the module hands out.
#pragma once

#include <cstdint>

#if defined(VEL_OLEAUT_BUILDING)
#  define VEL_OLEAUT_API extern "C" __attribute__((visibility("default")))
#else
#  define VEL_OLEAUT_API extern "C"
#endif

using UINT = unsigned int;
// UTF-16 code units, as on Windows; wchar_t is 32 bits here.
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using HRESULT = std::int32_t;

// What OnRender returns for a null frame or frames of different sizes.
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// BSTR: a 32-bit byte length stored just before the first unit, the units, then a NUL unit.
// These live in one shared library so that a string allocated by the module can be freed by
// its host. SysAllocString returns null for a null argument or when memory runs out;
// SysFreeString ignores null.
VEL_OLEAUT_API BSTR SysAllocString(const OLECHAR* text);
VEL_OLEAUT_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
VEL_OLEAUT_API void SysFreeString(BSTR text);
VEL_OLEAUT_API UINT SysStringLen(BSTR text);
VEL_OLEAUT_API UINT SysStringByteLen(BSTR text);
