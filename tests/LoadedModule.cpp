// Loading the module as a host does, with the platform's own loader.
#include "LoadedModule.h"

#include <stdexcept>

#if defined(_WIN32)
namespace {
void* OpenModule(const std::string& path)
{
    std::wstring wide(path.begin(), path.end());
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr)
        throw std::runtime_error("LoadLibraryW(" + path + ") failed, error " +
                                 std::to_string(GetLastError()));
    return reinterpret_cast<void*>(module);
}
void* FindExport(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
}  // namespace
#else
#include <dlfcn.h>
namespace {
void* OpenModule(const std::string& path)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // module's symbols from resolving references in libraries loaded afterwards.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
    return module;
}
void* FindExport(void* module, const char* name) { return dlsym(module, name); }
void CloseModule(void* module) { dlclose(module); }
}  // namespace
#endif

namespace {
// Fn is deduced from the pointer passed in, so the cast follows that pointer's declared type.
// Nothing checks it against the export's real signature; the two must be kept in step by hand.
template <class Fn>
void Resolve(void* module, const char* name, Fn& fn)
{
    void* address = FindExport(module, name);
    if (address == nullptr)
        throw std::runtime_error(std::string("export missing: ") + name);
    fn = reinterpret_cast<Fn>(address);
}

// Only a return of 1 counts as success; otherwise `text` keeps its old content.
bool ReadText(LoadedModule::GetEffectTextFn get, unsigned int index, std::u16string& text)
{
    BSTR value = nullptr;
    if (get(index, &value) != 1)
        return false;
    // The length comes from the BSTR itself, so embedded null characters are kept.
    text.assign(reinterpret_cast<const char16_t*>(value), SysStringLen(value));
    // `text` now holds its own copy, and the string is the caller's to free.
    SysFreeString(value);
    return true;
}
}  // namespace

LoadedModule::LoadedModule() : LoadedModule(VEL_MODULE_PATH) {}

LoadedModule::LoadedModule(const std::string& path) : m_handle(OpenModule(path))
{
    // A throwing constructor body never reaches the destructor, so a missing export must close the
    // handle here.
    try {
        Resolve(m_handle, "GetEffectCount", GetEffectCount);
        Resolve(m_handle, "GetEffectName", GetEffectName);
        Resolve(m_handle, "GetEffectDescription", GetEffectDescription);
        Resolve(m_handle, "CreateEffect", CreateEffect);
        Resolve(m_handle, "CloseEffect", CloseEffect);
    } catch (...) {
        CloseModule(m_handle);
        throw;
    }
}

// The resolved pointers lead into the module's code, so no copy of them may be called after this.
LoadedModule::~LoadedModule() { CloseModule(m_handle); }

bool LoadedModule::Name(unsigned int index, std::u16string& text) const
{
    return ReadText(GetEffectName, index, text);
}

bool LoadedModule::Description(unsigned int index, std::u16string& text) const
{
    return ReadText(GetEffectDescription, index, text);
}
