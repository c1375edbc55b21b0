// Finding velfx's module through its install layout, and effects by index or name.
#include "ModuleChoice.h"

#include "Errors.h"
#include "loader/LoadError.h"

#include <cctype>
#include <vector>

#ifndef VELFX_LIBDIR_FROM_BINDIR
// Relative to the executable's directory; a build with another layout can define its own.
#  define VELFX_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace velfx {

namespace {

// Case and the separators space, '-' and '_' do not tell effect names apart.
std::string NameKey(const std::string& name)
{
    std::string key;
    for (char c : name) {
        // Each separator maps to one '-', so "Film Gain" and "film_gain" both give "film-gain",
        // but two spaces in a row give two dashes.
        if (c == ' ' || c == '-' || c == '_')
            key += '-';
        else
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

bool IsIndex(const std::string& text)
{
    // Nine digits at most keep the value below 2^31, so the std::stoi in FindEffect cannot
    // overflow; longer numbers are taken as names.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::vector<std::string> DefaultModulePaths()
{
    using velEffect::kModuleFileName;
    const std::string here = velLoader::ExecutableDirectory();
    // Without the executable's directory neither relative path can be built, so only the installed
    // path remains.
    if (here.empty())
        return {velLoader::InstalledModulePath()};
    return {here + "/" + kModuleFileName,
            here + "/" + VELFX_LIBDIR_FROM_BINDIR + "/" + kModuleFileName};
}

}  // namespace

const EffectInfo& FindEffect(const EffectModule& module, const std::string& text)
{
    const bool byIndex = IsIndex(text);
    const std::string key = NameKey(text);
    for (const EffectInfo& info : module.Effects()) {
        // Text made of digits is compared with indexes only, and "07" finds effect 7. The
        // empty-name test keeps an empty argument from matching an effect without a name.
        if (byIndex ? std::stoi(text) == info.index
                    : !info.name.empty() && NameKey(info.name) == key)
            return info;
    }
    std::string known;
    for (const EffectInfo& info : module.Effects())
        known += (known.empty() ? "" : ", ") + std::to_string(info.index) + " " + info.name;
    throw UsageError("unknown effect '" + text + "' (effects: " + known + ")");
}

std::string FindDefaultModule()
{
    try {
        // Turned into velfx's own Failure, with a hint at the option that avoids the search.
        return velLoader::FindModule(DefaultModulePaths());
    } catch (const velLoader::LoadError& error) {
        throw Failure(std::string(error.what()) + "; name it with --plugin PATH");
    }
}

}  // namespace velfx
