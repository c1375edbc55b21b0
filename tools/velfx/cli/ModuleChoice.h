// Which module velfx loads, and which of its effects a command line names.
#pragma once

#include "loader/EffectModule.h"

#include <string>

namespace velfx {

using velLoader::EffectInfo;
using velLoader::EffectModule;

// An index ("2") or a name in any case, with space, '-' and '_' alike ("film-gain"), or an
// alias ("film-grain").
// Throws UsageError listing the effects when nothing matches.
const velLoader::EffectInfo& FindEffect(const velLoader::EffectModule& module,
                                        const std::string& text);

// The module when --plugin is not given: beside the executable, then in the library folder
// of the installed layout, found from the executable; when the executable's folder is
// unknown, only the library folder of the install prefix. Throws Failure saying how to
// name the module when there is none.
std::string FindDefaultModule();

}  // namespace velfx
