// Bytes already read put back in front of a stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace velfx {

// A stream that yields `prefix`, then the rest of `stream`: the first bytes of an input can
// be looked at and still reach a decoder that wants the whole file, also from a pipe.
// Closing the result closes `stream` when `closeStream`. Throws Failure naming `name`.
std::FILE* PrependBytes(std::FILE* stream, const unsigned char* prefix, std::size_t length,
                        bool closeStream, const std::string& name);

}  // namespace velfx
