// velfx's exit statuses, one for each way it fails (io/Failure.h) and one for success.
#pragma once

#include "io/Failure.h"

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
