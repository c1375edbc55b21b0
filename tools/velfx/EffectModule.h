// velEffect.eft as velfx sees it: loaded at run time, reached through its five exports and
// the effects' virtual interface only.
#pragma once

#include "System.h"

#include "host/SImage.h"
#include "platform/Platform.h"
#include "velEffect/Exports.h"

#include <memory>
#include <string>
#include <vector>

namespace velfx {

struct EffectInfo {
    int index;
    std::string name;         // UTF-8
    std::string description;  // UTF-8
};

class EffectModule {
public:
    using GetEffectCountFn = velEffect::GetEffectCountFn;
    using GetEffectTextFn = velEffect::GetEffectNameFn;
    using CreateEffectFn = velEffect::CreateEffectFn;
    using CloseEffectFn = velEffect::CloseEffectFn;

    // Closes an effect through the module that made it.
    struct Closer {
        CloseEffectFn close;
        void operator()(CSEffect* effect) const { close(effect); }
    };
    using Effect = std::unique_ptr<CSEffect, Closer>;

    // Loads `path`. Throws Failure with the loader's reason, or naming a missing export.
    explicit EffectModule(const std::string& path);

    const std::string& Path() const { return m_path; }
    // Every effect the module reports, with its texts read once at load.
    const std::vector<EffectInfo>& Effects() const { return m_effects; }

    // Throws Failure when the module cannot create effect `index`.
    Effect Create(int index) const;

    // An index ("2") or a name in any case, with space, '-' and '_' alike ("film-gain").
    // Throws UsageError listing the effects when nothing matches.
    const EffectInfo& Find(const std::string& text) const;

private:
    std::string m_path;
    SharedLibrary m_library;
    GetEffectCountFn m_count = nullptr;
    GetEffectTextFn m_name = nullptr;
    GetEffectTextFn m_description = nullptr;
    CreateEffectFn m_create = nullptr;
    CloseEffectFn m_close = nullptr;
    std::vector<EffectInfo> m_effects;
};

// Where the module is looked for when --plugin is not given, in order: beside the
// executable, then in the library folder of the installed layout, found from the executable.
// When the executable's folder is unknown, only the library folder of the install prefix.
std::vector<std::string> DefaultModulePaths();

// The module in the library folder of the install prefix the build was configured with.
std::string InstalledModulePath();

// The first of `candidates` that exists; Failure naming them all when none does.
std::string FindModule(const std::vector<std::string>& candidates);

// FindModule over DefaultModulePaths; its failure also says how to name the module.
std::string FindDefaultModule();

// UTF-16 units as UTF-8; a unit that is half of no pair becomes U+FFFD.
std::string ToUtf8(const char16_t* text, std::size_t length);

}  // namespace velfx
