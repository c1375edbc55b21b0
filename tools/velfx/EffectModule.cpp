// Loading velEffect.eft, reading its catalogue and making its effects.
#include "EffectModule.h"

#include "Errors.h"

#include <cctype>

#ifndef VELFX_LIBDIR_FROM_BINDIR
// Relative to the executable's folder, so an installed tree still finds its module after being
// moved as a whole.
#  define VELFX_LIBDIR_FROM_BINDIR "../lib"
#endif
#ifndef VELFX_INSTALLED_LIBDIR
#  define VELFX_INSTALLED_LIBDIR "/usr/local/lib"
#endif

namespace velfx {

namespace {

constexpr const char* kModuleFile = "velEffect.eft";

// Fn is deduced from the member being filled, so the cast always gives that member's declared
// type. A missing export throws, which means no pointer resolved here is left null.
template <class Fn>
void Resolve(const SharedLibrary& library, const std::string& path, const char* name, Fn& fn)
{
    void* address = library.Find(name);
    if (address == nullptr)
        throw Failure(path + " is not an effect module: it lacks " + name);
    fn = reinterpret_cast<Fn>(address);
}

// The module's text, or an empty string when it has none for this index.
std::string ReadText(EffectModule::GetEffectTextFn get, unsigned int index)
{
    BSTR text = nullptr;
    // Only a return of 1 together with a non-null string counts as text; starting from null
    // exposes a getter that set nothing.
    if (get(index, &text) != 1 || text == nullptr)
        return std::string();
    // The UTF-8 copy is made before the BSTR is freed, and its stored length is used rather than a
    // search for a terminator.
    std::string utf8 = ToUtf8(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
    SysFreeString(text);
    return utf8;
}

// Case and the separators space, '-' and '_' do not tell effect names apart.
std::string NameKey(const std::string& name)
{
    // "Film Gain" and "film_gain" both become "film-gain". Bytes go to tolower as unsigned char
    // because negative values are undefined there.
    std::string key;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_')
            key += '-';
        else
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

bool IsIndex(const std::string& text)
{
    // Nine digits give at most 999999999, which fits a 32-bit int, so std::stoi in Find cannot
    // overflow. Longer digit strings are treated as names.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void AppendUtf8(std::string& out, unsigned int c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC, for example, gives E2 82 AC: the top 4 bits, then two groups of 6.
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
        // The bound is tested first, so a high half in the last position never reads past the end.
        if (high && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            // Only the lone half is replaced; the unit after it is still examined on its own.
            AppendUtf8(out, high || low ? kReplacement : unit);
        }
    }
    return out;
}

EffectModule::EffectModule(const std::string& path) : m_path(path), m_library(path)
{
    Resolve(m_library, path, "GetEffectCount", m_count);
    Resolve(m_library, path, "GetEffectName", m_name);
    Resolve(m_library, path, "GetEffectDescription", m_description);
    Resolve(m_library, path, "CreateEffect", m_create);
    Resolve(m_library, path, "CloseEffect", m_close);
    // Called only once every export is resolved. A count of zero or less leaves the catalogue
    // empty.
    const int count = m_count();
    for (int i = 0; i < count; ++i) {
        const unsigned int index = static_cast<unsigned int>(i);
        m_effects.push_back({i, ReadText(m_name, index), ReadText(m_description, index)});
    }
}

EffectModule::Effect EffectModule::Create(int index) const
{
    // The handle closes through a pointer into the module, so the library must stay loaded until
    // the handle is gone. A null effect is never passed to the closer.
    Effect effect(m_create(index), Closer{m_close});
    if (!effect) {
        std::string what = "effect " + std::to_string(index);
        for (const EffectInfo& info : m_effects)
            if (info.index == index && !info.name.empty())
                what += " \"" + info.name + "\"";
        throw Failure(m_path + " cannot create " + what);
    }
    return effect;
}

// The result refers into m_effects, so it must not be used after this module is destroyed.
const EffectInfo& EffectModule::Find(const std::string& text) const
{
    // All-digit text is matched by index alone, even if an effect has that text as its name.
    const bool byIndex = IsIndex(text);
    const std::string key = NameKey(text);
    for (const EffectInfo& info : m_effects) {
        // Unnamed effects are skipped, so empty text matches nothing; when two names share a key,
        // the lower index wins.
        if (byIndex ? std::stoi(text) == info.index
                    : !info.name.empty() && NameKey(info.name) == key)
            return info;
    }
    std::string known;
    for (const EffectInfo& info : m_effects)
        known += (known.empty() ? "" : ", ") + std::to_string(info.index) + " " + info.name;
    throw UsageError("unknown effect '" + text + "' (effects: " + known + ")");
}

std::string InstalledModulePath() { return std::string(VELFX_INSTALLED_LIBDIR "/") + kModuleFile; }

std::vector<std::string> DefaultModulePaths()
{
    const std::string here = ExecutableDirectory();
    if (here.empty())
        return {InstalledModulePath()};
    return {here + "/" + kModuleFile,
            here + "/" + VELFX_LIBDIR_FROM_BINDIR + "/" + kModuleFile};
}

std::string FindDefaultModule()
{
    try {
        return FindModule(DefaultModulePaths());
    } catch (const Failure& failure) {
        throw Failure(std::string(failure.what()) + "; name it with --plugin PATH");
    }
}

std::string FindModule(const std::vector<std::string>& candidates)
{
    std::string tried;
    for (const std::string& path : candidates) {
        // Existence alone decides: a file that later fails to load does not make the search move
        // on to the next candidate.
        if (FileExists(path))
            return path;
        tried += (tried.empty() ? "" : ", ") + path;
    }
    throw Failure("cannot find " + std::string(kModuleFile) + " (looked for " + tried + ")");
}

}  // namespace velfx
