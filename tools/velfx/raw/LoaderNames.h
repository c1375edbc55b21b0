// The loader's names that the raw-stream pipeline uses without their namespace.
#pragma once

#include "loader/EffectModule.h"
#include "loader/System.h"

namespace velfx {

using velLoader::EffectInfo;
using velLoader::EffectModule;
using velLoader::LastErrorText;

}  // namespace velfx
