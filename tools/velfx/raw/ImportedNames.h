// The names of the loader and of the process library that the raw-stream pipeline uses
// without their namespace.
#pragma once

#include "common/ErrorText.h"
#include "loader/EffectModule.h"

namespace velfx {

using velLoader::EffectInfo;
using velLoader::EffectModule;
using velProcess::LastErrorText;

}  // namespace velfx
