// Loading the module as a host does: on Linux through the hosts' loader, on Windows with the
// system's own.
#include "LoadedModule.h"

#include <stdexcept>
#include <string>

#if !defined(_WIN32)
#  include "loader/EffectModule.h"
#endif

#if defined(_WIN32)
namespace {
// Converts in two calls: the first only measures, the second fills a string of that size. The byte
// count is passed explicitly, so no terminator is counted: the 5 bytes of "a.eft" give 5 units.
// Empty input measures 0, which skips the second call and returns an empty string.
std::wstring Widen(const std::string& utf8)
{
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                          nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                            units);
    return wide;
}

void* OpenModule(const std::string& path)
{
    const std::wstring wide = Widen(path);
    // A bare file name is looked for beside the program and in the system directories, never
    // in the current directory or on PATH, where another file of that name could be planted.
    const bool bare = wide.find_first_of(L"\\/:") == std::wstring::npos;
    // A drive colon counts as a path too, so "C:a.eft" goes to LoadLibraryW while "a.eft" gets the
    // restricted search.
    HMODULE module = bare ? LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)
                          : LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        // Read before the message is built, since later calls may overwrite the thread's last
        // error.
        const DWORD error = GetLastError();
        throw std::runtime_error("LoadLibraryW(" + path + ") failed, error " +
                                 std::to_string(error));
    }
    return reinterpret_cast<void*>(module);
}
void* FindExport(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

// `Fn` is deduced from the member passed in, so the address is cast to exactly the type that
// member declares. A missing export throws and leaves `fn` as it was.
template <class Fn>
void Resolve(void* module, const char* name, Fn& fn)
{
    void* address = FindExport(module, name);
    if (address == nullptr)
        throw std::runtime_error(std::string("export missing: ") + name);
    fn = reinterpret_cast<Fn>(address);
}

}  // namespace

LoadedModule::LoadedModule(const std::string& path) : m_handle(OpenModule(path))
{
    try {
        Resolve(m_handle, "GetEffectCount", GetEffectCount);
        Resolve(m_handle, "GetEffectName", GetEffectName);
        Resolve(m_handle, "GetEffectDescription", GetEffectDescription);
        Resolve(m_handle, "CreateEffect", CreateEffect);
        Resolve(m_handle, "CloseEffect", CloseEffect);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the module has to
        // be released here.
        CloseModule(m_handle);
        throw;
    }
}

LoadedModule::~LoadedModule() { CloseModule(m_handle); }
#else
LoadedModule::LoadedModule(const std::string& path)
    : m_library(new velLoader::SharedLibrary(path))
{
    // If this throws, the already constructed `m_library` still destroys the SharedLibrary.
    const velLoader::Exports exports = velLoader::ResolveExports(*m_library, path);
    GetEffectCount = exports.getEffectCount;
    GetEffectName = exports.getEffectName;
    GetEffectDescription = exports.getEffectDescription;
    CreateEffect = exports.createEffect;
    CloseEffect = exports.closeEffect;
}

// Defaulted here and not in the header, where SharedLibrary is only declared and unique_ptr could
// not delete it.
LoadedModule::~LoadedModule() = default;
#endif

namespace {
bool ReadText(LoadedModule::GetEffectTextFn get, unsigned int index, std::u16string& text)
{
    BSTR value = nullptr;
    if (get(index, &value) != 1)
        return false;
    // The length comes from the BSTR itself, so embedded nulls survive. The copy must precede the
    // free.
    text.assign(reinterpret_cast<const char16_t*>(value), SysStringLen(value));
    SysFreeString(value);
    return true;
}
}  // namespace

LoadedModule::LoadedModule() : LoadedModule(VEL_MODULE_PATH) {}

bool LoadedModule::Name(unsigned int index, std::u16string& text) const
{
    return ReadText(GetEffectName, index, text);
}

bool LoadedModule::Description(unsigned int index, std::u16string& text) const
{
    return ReadText(GetEffectDescription, index, text);
}

bool LoadedModule::TextsRefused(unsigned int index) const
{
    // A plain array, not a real BSTR, so it must never reach SysFreeString. The final test
    // compares pointers, not characters: an export that stores null or a new string is noticed.
    OLECHAR marker[] = OLESTR("untouched");
    BSTR name = marker;
    BSTR description = marker;
    const int nameResult = GetEffectName(index, &name);
    const int descriptionResult = GetEffectDescription(index, &description);
    return nameResult == 0 && descriptionResult == 0 && name == marker && description == marker;
}
