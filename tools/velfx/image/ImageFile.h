// PNG and JPEG files as frames: bytes 0-2 of a pixel are red, green and blue, byte 3 alpha
// (255 where the file has none).
#pragma once

#include "raw/FrameBuffer.h"

#include <velEffect/SImage.h>

#include <cstdio>

#include <string>

namespace velfx {

enum class ImageFormat { Png, Jpeg };

// The format OUTPUT's extension asks for (.png, .jpg, .jpeg, any case); UsageError otherwise.
ImageFormat FormatForOutput(const std::string& path);
// The same without the error: false when the name asks for no format.
bool FormatOfName(const std::string& path, ImageFormat& format);

// PNG compression: kFastPng, velfx's default, or a zlib level from 0 (none) to 9 (smallest
// and slowest) with libpng's own choice of filter for each row. The pixels are the same
// whichever is chosen; only the file's size and the time to write it differ.
constexpr int kFastPng = -1;
constexpr int kMaxPngCompression = 9;

// Reads a PNG or a JPEG, told apart by the file's first bytes, from `path` ("-": stdin), into
// `frame`, whose memory is reused when it is large enough. Throws Failure naming `path` when
// the file cannot be read, is neither, is damaged, or claims more than `maxPixels` pixels;
// that last is known from the header, before any pixel memory is taken. `format`, when given,
// receives the file's format.
void ReadImage(const std::string& path, Frame& frame,
               unsigned long long maxPixels = kMaxFramePixels, ImageFormat* format = nullptr);

// The same from `stream`, read from where it stands and not closed; `name` is for messages.
void DecodeImage(std::FILE* stream, const std::string& name, Frame& frame,
                 unsigned long long maxPixels = kMaxFramePixels, ImageFormat* format = nullptr);
Frame DecodeImage(std::FILE* stream, const std::string& name,
                  unsigned long long maxPixels = kMaxFramePixels, ImageFormat* format = nullptr);

// Replaces `path` with `image` in one step (see ReplacementFile), so that a failure leaves
// `path` as it was. JPEG drops alpha; `pngCompression` is for PNG only. Throws Failure naming
// `path`.
void WriteImage(const std::string& path, ImageFormat format, CSImage& image,
                int pngCompression = kFastPng);

}  // namespace velfx
