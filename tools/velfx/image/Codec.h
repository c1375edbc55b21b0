// The PNG and JPEG codecs, as ImageFile calls them, and what both check and say on failure.
#pragma once

#include "io/Failure.h"
#include "loader/FrameSize.h"
#include "raw/FrameBuffer.h"

#include <velEffect/SImage.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace velfx {

// Each decoder reads `stream` from its first byte into `frame`; `name` is for messages.
// Throws Failure when the file is damaged or claims more than `maxPixels` pixels.
void DecodePng(const std::string& name, std::FILE* stream, unsigned long long maxPixels,
               Frame& frame);
void DecodeJpeg(const std::string& name, std::FILE* stream, unsigned long long maxPixels,
                Frame& frame);
// Each encoder writes `image` to `file`; throws Failure naming `path`. `compression`: see
// kFastPng (ImageFile.h).
void EncodePng(const std::string& path, std::FILE* file, CSImage& image, int compression);
void EncodeJpeg(const std::string& path, std::FILE* file, CSImage& image);

// Refused before any pixel memory is taken: the header alone can claim any size.
inline void CheckSize(const std::string& what, unsigned long long width, unsigned long long height,
                      unsigned long long maxPixels)
{
    const std::string problem = velLoader::FrameSizeProblem(width, height, maxPixels);
    if (!problem.empty())
        throw Failure("cannot read " + what + ": " + problem);
}

// The libraries word a failed write as "Write Error" or guess at a full disk; when the stream
// failed, the system's reason says what happened.
inline std::string WriteFailure(std::FILE* file, int error, const char* libraryMessage)
{
    return std::ferror(file) && error != 0 ? std::strerror(error) : libraryMessage;
}

}  // namespace velfx
