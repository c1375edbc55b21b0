// velEffect.eft as every host sees it: loaded at run time, reached through its five exports
// and the effects' virtual interface only.
#pragma once

#include "SharedLibrary.h"

#include "platform/Platform.h"

#include <velEffect/Exports.h>
#include <velEffect/SImage.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velLoader {

// The five exports of a loaded module.
struct Exports {
    velEffect::GetEffectCountFn getEffectCount = nullptr;
    velEffect::GetEffectNameFn getEffectName = nullptr;
    velEffect::GetEffectDescriptionFn getEffectDescription = nullptr;
    velEffect::CreateEffectFn createEffect = nullptr;
    velEffect::CloseEffectFn closeEffect = nullptr;
};

// Looks the five up in `library`, loaded from `path`. Throws LoadError naming the first
// missing one.
Exports ResolveExports(const SharedLibrary& library, const std::string& path);

struct EffectInfo {
    int index;
    std::string name;         // UTF-8
    std::string description;  // UTF-8
};

class EffectModule {
public:
    // Closes an effect through the module that made it.
    struct Closer {
        velEffect::CloseEffectFn close;
        void operator()(CSEffect* effect) const { close(effect); }
    };
    using Effect = std::unique_ptr<CSEffect, Closer>;

    // Loads `path`. Throws LoadError with the loader's reason, or naming a missing export.
    explicit EffectModule(const std::string& path);

    const std::string& Path() const { return m_path; }
    // Every effect the module reports, with its texts read once at load.
    const std::vector<EffectInfo>& Effects() const { return m_effects; }
    // The effect with this index, or null when the module has none.
    const EffectInfo* Info(int index) const;
    // The effect an index ("2") or a name names, a name in any case and with space, '-' and
    // '_' alike ("film-gain"), or an alias ("film-grain"); null when none matches.
    const EffectInfo* Find(const std::string& text) const;
    // The sentence for a `text` that Find matched to nothing, listing every effect.
    std::string UnknownEffect(const std::string& text) const;

    // Throws LoadError when the module cannot create effect `index`.
    Effect Create(int index) const;

private:
    std::string m_path;
    SharedLibrary m_library;
    Exports m_exports;
    std::vector<EffectInfo> m_effects;
};

// The module in the library folder of the install prefix the build was configured with.
std::string InstalledModulePath();

// The first of `candidates` that exists; LoadError naming them all when none does.
std::string FindModule(const std::vector<std::string>& candidates);

// UTF-16 units as UTF-8; a unit that is half of no pair becomes U+FFFD.
std::string ToUtf8(const char16_t* text, std::size_t length);

}  // namespace velLoader
