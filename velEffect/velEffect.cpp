// velEffect's boundary: DllMain, the catalogue and the five exports a host calls.
#include "velEffect/Module.h"
#include "velEffect/EffectCatalogue.h"
// The declarations hosts use; the definitions below must match them.
#include "velEffect/effects/FilmGrain.h"
#include "velEffect/effects/Solarize.h"
#include "velEffect/effects/Splash.h"
#include "velEffect/random/RandomField.h"

#include <velEffect/Exports.h>

#include <iterator>

HINSTANCE g_hModule = nullptr;
int g_useVector = 1;

namespace {

enum EffectText { kNameText = 0, kDescriptionText = 1 };

constexpr unsigned int kEffectCount = velCatalogue::kEffectCount;

// String resource ids of each effect's name and description, by effect index: velEffect.rc
// keeps effect i's name at 500 + 2i and its description at the id after it.
struct EffectTextIds {
    UINT row[kEffectCount][2];
};
constexpr EffectTextIds EffectStrings = [] {
    EffectTextIds table{};
    for (unsigned int i = 0; i < kEffectCount; ++i) {
        table.row[i][kNameText] = 500 + 2 * i;
        table.row[i][kDescriptionText] = 500 + 2 * i + 1;
    }
    return table;
}();

using EffectFactory = CSEffect* (*)();

template <class Effect>
CSEffect* Make()
{
    return new Effect();
}

// The class each catalogue row creates, in the catalogue's order.
template <class... Effects>
constexpr EffectFactory kFactoriesOf[] = {&Make<Effects>...};
constexpr const auto& kEffectFactories = kFactoriesOf<VEL_CATALOGUE_CLASSES>;
static_assert(std::size(kEffectFactories) == kEffectCount, "one factory per catalogue row");

static_assert(velEffect::kMaxFramePixels == kMaxFieldPixels,
              "hosts are told the largest frame the random field takes");

constexpr int kTextBufferUnits = 256;

int GetEffectText(unsigned int index, EffectText which, BSTR* out)
{
    if (index >= kEffectCount || out == nullptr)
        return 0;
    WCHAR buffer[kTextBufferUnits];
    if (LoadStringW(g_hModule, EffectStrings.row[index][which], buffer, kTextBufferUnits - 1) <= 0)
        return 0;
    BSTR text = SysAllocString(buffer);
    if (text == nullptr)
        return 0;
    *out = text;
    return 1;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_hModule = module;
    return TRUE;
}

VEL_EXPORTS_API int GetEffectCount(void)
{
    return static_cast<int>(kEffectCount);
}

VEL_EXPORTS_API int GetEffectName(unsigned int index, BSTR* name)
{
    return GetEffectText(index, kNameText, name);
}

VEL_EXPORTS_API int GetEffectDescription(unsigned int index, BSTR* description)
{
    return GetEffectText(index, kDescriptionText, description);
}

VEL_EXPORTS_API CSEffect* CreateEffect(int index)
{
    if (index < 0 || static_cast<unsigned int>(index) >= kEffectCount)
        return nullptr;
    return kEffectFactories[index]();
}

VEL_EXPORTS_API void CloseEffect(CSEffect* effect)
{
    delete effect;
}
