// The system's words for errno.
#include "ErrorText.h"

#include <cerrno>
#include <cstring>

namespace velProcess {

std::string LastErrorText()
{
    return std::strerror(errno);
}

}  // namespace velProcess
