// Loads velEffect.eft the way a host does and reaches it only through its five exports.
#pragma once

#include "platform/Platform.h"

#include <velEffect/Exports.h>
#include <velEffect/SImage.h>

#include <memory>
#include <string>

#if !defined(_WIN32)
namespace velLoader {
class SharedLibrary;
}
#endif

class LoadedModule {
public:
    using GetEffectCountFn = velEffect::GetEffectCountFn;
    using GetEffectTextFn = velEffect::GetEffectNameFn;
    using CreateEffectFn = velEffect::CreateEffectFn;
    using CloseEffectFn = velEffect::CloseEffectFn;

    // Loads the module built beside the tests, or `path`. Throws std::runtime_error with the
    // loader's reason when the module or one of its exports is missing (on Linux the
    // loader's LoadError: the hosts' own loader, with its checks).
    LoadedModule();
    explicit LoadedModule(const std::string& path);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    GetEffectCountFn GetEffectCount = nullptr;
    GetEffectTextFn GetEffectName = nullptr;
    GetEffectTextFn GetEffectDescription = nullptr;
    CreateEffectFn CreateEffect = nullptr;
    CloseEffectFn CloseEffect = nullptr;

    // Reads a text through the export and frees the BSTR; false when the export returned 0.
    bool Name(unsigned int index, std::u16string& text) const;
    bool Description(unsigned int index, std::u16string& text) const;
    // True when both text exports return 0 for `index` and leave their output as it was.
    bool TextsRefused(unsigned int index) const;

#if defined(_WIN32)
    // The module's HMODULE.
    void* Handle() const { return m_handle; }
#endif

private:
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    std::unique_ptr<velLoader::SharedLibrary> m_library;
#endif
};

// An effect created by the module and closed by it when the holder goes away.
class EffectHandle {
public:
    EffectHandle(const LoadedModule& module, int index)
        : m_module(module), m_effect(module.CreateEffect(index)) {}
    ~EffectHandle() { m_module.CloseEffect(m_effect); }
    EffectHandle(const EffectHandle&) = delete;
    EffectHandle& operator=(const EffectHandle&) = delete;

    CSEffect* get() const { return m_effect; }
    CSEffect* operator->() const { return m_effect; }
    explicit operator bool() const { return m_effect != nullptr; }

private:
    const LoadedModule& m_module;
    CSEffect* m_effect;
};
