// The reason a C library call failed, in the system's words.
#pragma once

#include <string>

namespace velProcess {

// The reason of the last failed C library call (errno), as the system words it.
std::string LastErrorText();

}  // namespace velProcess
