// The five functions velEffect.eft exports: declared once here for the module, which defines
// them, and for every host, which looks them up by name once the module is loaded.
//
// Installed as <velEffect/Exports.h> beside <velEffect/SImage.h> (frames and effects) and,
// on Linux, <velEffect/OleAut.h> (BSTR and SysFreeString, from libvelOleAut).
#pragma once

#include "SImage.h"

#if defined(_WIN32)
#  include <windows.h>
#  include <oleauto.h>
// velEffect.def names the exports there.
#  define VEL_EXPORTS_API extern "C"
#else
#  include "OleAut.h"
#  define VEL_EXPORTS_API extern "C" __attribute__((visibility("default")))
#endif

// How many effects the module offers: indexes 0 .. count - 1.
VEL_EXPORTS_API int GetEffectCount(void);
// 1 and a new BSTR in *name, which the caller owns and frees with SysFreeString; 0 for an
// index the module does not have (or no memory), with *name left as it was.
VEL_EXPORTS_API int GetEffectName(unsigned int index, BSTR* name);
// As GetEffectName, for the effect's one-line description.
VEL_EXPORTS_API int GetEffectDescription(unsigned int index, BSTR* description);
// A new effect object the caller owns until it passes it to CloseEffect; null for an index
// the module does not have. Throws std::bad_alloc when memory runs out.
VEL_EXPORTS_API CSEffect* CreateEffect(int index);
// Destroys an effect made by CreateEffect of the same module; null is ignored.
VEL_EXPORTS_API void CloseEffect(CSEffect* effect);

namespace velEffect {

// The exports' pointer types, for what a host gets from dlsym or GetProcAddress.
using GetEffectCountFn = decltype(&::GetEffectCount);
using GetEffectNameFn = decltype(&::GetEffectName);
using GetEffectDescriptionFn = decltype(&::GetEffectDescription);
using CreateEffectFn = decltype(&::CreateEffect);
using CloseEffectFn = decltype(&::CloseEffect);

// The module's file name, on every platform.
constexpr char kModuleFileName[] = "velEffect.eft";

// The largest frame, in pixels, that Film Gain and Splash render: they keep two 32-bit random
// values per pixel, and that field's size in bytes must fit in 32 bits. A larger frame makes
// their OnRender throw std::bad_alloc before any pixel is touched. Solarize keeps no field;
// hosts that treat every effect alike (velfx, the frei0r filters) keep to this limit for all.
constexpr long long kMaxFramePixels = (1LL << 29) - 8;

}  // namespace velEffect
