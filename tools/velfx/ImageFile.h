// PNG and JPEG files as frames: bytes 0-2 of a pixel are red, green and blue, byte 3 alpha
// (255 where the file has none).
#pragma once

#include "host/SImage.h"

#include <string>

namespace velfx {

enum class ImageFormat { Png, Jpeg };

// The format OUTPUT's extension asks for (.png, .jpg, .jpeg, any case); UsageError otherwise.
ImageFormat FormatForOutput(const std::string& path);

// Reads a PNG or a JPEG, told apart by the file's first bytes. Throws Failure naming `path`
// when the file cannot be read, is neither, or is damaged.
CSImage ReadImage(const std::string& path);

// Writes `image` beside `path` and renames it into place, so that a failure leaves `path` as
// it was. JPEG drops alpha. Throws Failure naming `path`.
void WriteImage(const std::string& path, ImageFormat format, CSImage& image);

}  // namespace velfx
