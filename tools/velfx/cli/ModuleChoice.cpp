// Finding velfx's module through its install layout, and effects by index or name.
#include "cli/ModuleChoice.h"

#include "cli/Errors.h"
#include "loader/Folders.h"
#include "loader/LoadError.h"

#include <vector>

#ifndef VELFX_LIBDIR_FROM_BINDIR
// Joined onto the executable's folder, so it has to be a relative path.
#  define VELFX_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace velfx {

namespace {

std::vector<std::string> DefaultModulePaths()
{
    using velEffect::kModuleFileName;
    const std::string here = velLoader::ExecutableDirectory();
    // With no folder known, the joined paths would start at the file system's root, so only the
    // installed path is offered.
    if (here.empty())
        return {velLoader::InstalledModulePath()};
    return {here + "/" + kModuleFileName,
            here + "/" + VELFX_LIBDIR_FROM_BINDIR + "/" + kModuleFileName};
}

}  // namespace

const velLoader::EffectInfo& FindEffect(const velLoader::EffectModule& module,
                                        const std::string& text)
{
    // Find gives null when nothing matches, so the reference returned belongs to a real entry.
    if (const velLoader::EffectInfo* info = module.Find(text))
        return *info;
    throw UsageError(module.UnknownEffect(text));
}

std::string FindDefaultModule()
{
    try {
        return velLoader::FindModule(DefaultModulePaths());
    } catch (const velLoader::LoadError& error) {
        // Only LoadError is reworded here; other exceptions pass through unchanged.
        throw Failure(std::string(error.what()) + "; name it with --plugin PATH");
    }
}

}  // namespace velfx
