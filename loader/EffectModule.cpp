// Loading velEffect.eft, resolving its exports, reading its catalogue and making its effects.
#include "EffectModule.h"

#include "Folders.h"
#include "LoadError.h"

#include "velEffect/EffectCatalogue.h"

#include <cctype>

#ifndef VEL_INSTALLED_MODULEDIR
// Used only when the build does not define the macro. It must stay a string literal, because
// InstalledModulePath joins it to "/" by literal concatenation.
#  define VEL_INSTALLED_MODULEDIR "/usr/local/lib"
#endif

namespace velLoader {

namespace {

using velEffect::kModuleFileName;

// Case and the separators space, '-' and '_' do not tell effect names apart.
std::string NameKey(const std::string& name)
{
    // Each separator becomes one '-', so "Film Gain" and "film_gain" both give "film-gain", while
    // two spaces in a row give two dashes and match neither.
    std::string key;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_')
            key += '-';
        else
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

// At most nine digits, so that the number always fits an int.
bool IsIndex(const std::string& text)
{
    // The largest text let through, 999999999, is below the 2147483647 a 32-bit int holds, so
    // std::stoi in Find cannot overflow. Signs and spaces fail the digit test below.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Fn is deduced from the Exports field passed in, so the cast always takes the type that field
// declares.
template <class Fn>
void Resolve(const SharedLibrary& library, const std::string& path, const char* name, Fn& fn)
{
    void* address = library.Find(name);
    if (address == nullptr)
        throw LoadError(path + " is not an effect module: it lacks " + name);
    fn = reinterpret_cast<Fn>(address);
}

// The module's text, or an empty string when it has none for this index.
std::string ReadText(velEffect::GetEffectNameFn get, unsigned int index)
{
    BSTR text = nullptr;
    if (get(index, &text) != 1 || text == nullptr)
        return std::string();
    // The length comes from the BSTR itself, not from a search for a terminator. The text is
    // converted before SysFreeString releases it.
    std::string utf8 = ToUtf8(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
    SysFreeString(text);
    return utf8;
}

// Writes one code point as one to four bytes, the lead byte carrying the top bits and each later
// byte six more. For 0x20AC the third branch gives E2 82 AC.
void AppendUtf8(std::string& out, unsigned int c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string ToUtf8(const char16_t* text, std::size_t length)
{
    constexpr unsigned int kReplacement = 0xFFFD;
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned int unit = text[i];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool low = unit >= 0xDC00 && unit < 0xE000;
        if (high && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra increment then steps over the second half.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, high || low ? kReplacement : unit);
        }
    }
    return out;
}

Exports ResolveExports(const SharedLibrary& library, const std::string& path)
{
    Exports exports;
    Resolve(library, path, "GetEffectCount", exports.getEffectCount);
    Resolve(library, path, "GetEffectName", exports.getEffectName);
    Resolve(library, path, "GetEffectDescription", exports.getEffectDescription);
    Resolve(library, path, "CreateEffect", exports.createEffect);
    Resolve(library, path, "CloseEffect", exports.closeEffect);
    return exports;
}

// The initializers depend on the member order in the class: the library must be loaded before its
// exports are resolved. If resolving throws, the already built m_library is destroyed and unloads
// the module.
EffectModule::EffectModule(const std::string& path)
    : m_path(path), m_library(path), m_exports(ResolveExports(m_library, path))
{
    const int count = m_exports.getEffectCount();
    for (int i = 0; i < count; ++i) {
        const unsigned int index = static_cast<unsigned int>(i);
        m_effects.push_back({i, ReadText(m_exports.getEffectName, index),
                             ReadText(m_exports.getEffectDescription, index)});
    }
}

// The pointer refers into m_effects, which is filled only in the constructor, so it holds as long
// as this object does.
const EffectInfo* EffectModule::Info(int index) const
{
    for (const EffectInfo& info : m_effects)
        if (info.index == index)
            return &info;
    return nullptr;
}

const EffectInfo* EffectModule::Find(const std::string& text) const
{
    // Text made of digits is taken as an index only; when no effect has that index, it is not
    // tried as a name.
    if (IsIndex(text))
        return Info(std::stoi(text));
    std::string key = NameKey(text);
    // Other names a user may know an effect by: the editors title Film Gain "Film Grain".
    for (const auto& alias : velCatalogue::kAliases)
        if (key == alias.alias)
            key = alias.key;
    // Effects without a name are skipped, so an empty text cannot match them. If two names give
    // the same key, the first one listed wins.
    for (const EffectInfo& info : m_effects)
        if (!info.name.empty() && NameKey(info.name) == key)
            return &info;
    return nullptr;
}

std::string EffectModule::UnknownEffect(const std::string& text) const
{
    std::string known;
    for (const EffectInfo& info : m_effects)
        known += (known.empty() ? "" : ", ") + std::to_string(info.index) + " " + info.name;
    return "unknown effect '" + text + "' (effects: " + known + ")";
}

EffectModule::Effect EffectModule::Create(int index) const
{
    // The Effect carries the module's own close function, so it must be destroyed before this
    // EffectModule unloads the library. A null result is never passed to that function, as
    // unique_ptr skips its deleter then.
    Effect effect(m_exports.createEffect(index), Closer{m_exports.closeEffect});
    if (!effect) {
        std::string what = "effect " + std::to_string(index);
        const EffectInfo* info = Info(index);
        if (info != nullptr && !info->name.empty())
            what += " \"" + info->name + "\"";
        throw LoadError(m_path + " cannot create " + what);
    }
    return effect;
}

std::string InstalledModulePath()
{
    return std::string(VEL_INSTALLED_MODULEDIR "/") + kModuleFileName;
}

// The order of the candidates is their priority. Only existence is tested here, so a damaged file
// found first is returned and fails later, when it is loaded, without the rest being tried.
std::string FindModule(const std::vector<std::string>& candidates)
{
    std::string tried;
    for (const std::string& path : candidates) {
        if (FileExists(path))
            return path;
        tried += (tried.empty() ? "" : ", ") + path;
    }
    throw LoadError("cannot find " + std::string(kModuleFileName) + " (looked for " + tried + ")");
}

}  // namespace velLoader
