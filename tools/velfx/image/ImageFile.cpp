// Image files: the format a name asks for, the format a file's first bytes show, and the
// codec of each, reading from a file or stdin and writing through ReplacementFile.
#include "image/ImageFile.h"

#include "common/ErrorText.h"
#include "common/StandardDescriptors.h"
#include "image/Codec.h"
#include "io/AsciiCase.h"
#include "io/Failure.h"
#include "io/PrependBytes.h"
#include "io/ReplacementFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace velfx {

namespace {

using StreamPointer = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

}  // namespace

// `format` is written only when the result is true, so a caller must not read it after false.
bool FormatOfName(const std::string& path, ImageFormat& format)
{
    const std::string::size_type dot = path.rfind('.');
    const std::string::size_type slash = path.find_last_of("/\\");
    std::string extension;
    // A dot counts only after the last separator, of either kind: in "a.png/frame" the dot is at 1
    // and the slash at 5, so the extension stays empty and no format matches. A name ending in a
    // dot gives an empty extension too.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        extension = path.substr(dot + 1);
    extension = AsciiLower(extension);
    if (extension == "png")
        format = ImageFormat::Png;
    else if (extension == "jpg" || extension == "jpeg")
        format = ImageFormat::Jpeg;
    else
        return false;
    return true;
}

ImageFormat FormatForOutput(const std::string& path)
{
    ImageFormat format;
    // `format` has no value until this succeeds; the throw keeps it from being returned unset.
    if (!FormatOfName(path, format))
        throw UsageError("cannot tell the format of output '" + path +
                         "': name it .png, .jpg or .jpeg, or give --format png|jpeg");
    return format;
}

void DecodeImage(std::FILE* stream, const std::string& name, Frame& frame,
                 unsigned long long maxPixels, ImageFormat* format)
{
    static const unsigned char kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const unsigned char kJpegMagic[] = {0xFF, 0xD8, 0xFF};
    unsigned char magic[sizeof kPngMagic];
    const std::size_t got = std::fread(magic, 1, sizeof magic, stream);
    // A short count alone is no error, as a file may hold fewer than eight bytes; only the
    // stream's error flag tells a failed read from the end of the file.
    if (got < sizeof magic && std::ferror(stream))
        throw Failure("cannot read " + name + ": " + velProcess::LastErrorText());
    if (got == 0)
        throw Failure(name == "stdin" ? std::string("stdin is empty")
                                      : "cannot read " + name + ": the file is empty");
    // Testing `got` first keeps the comparison off bytes of `magic` that were never filled: a
    // five-byte file can match the three JPEG bytes but never the eight of PNG.
    const bool png =
        got >= sizeof kPngMagic && std::memcmp(magic, kPngMagic, sizeof kPngMagic) == 0;
    const bool jpeg =
        got >= sizeof kJpegMagic && std::memcmp(magic, kJpegMagic, sizeof kJpegMagic) == 0;
    if (!png && !jpeg)
        throw Failure("cannot read " + name + ": neither a PNG nor a JPEG file");
    // Set before decoding, so the caller's format is already changed if the decoder then throws.
    if (format != nullptr)
        *format = png ? ImageFormat::Png : ImageFormat::Jpeg;
    // The decoders want the file from its first byte.
    StreamPointer whole(PrependBytes(stream, magic, got, false, name), &std::fclose);
    if (png)
        DecodePng(name, whole.get(), maxPixels, frame);
    else
        DecodeJpeg(name, whole.get(), maxPixels, frame);
}

Frame DecodeImage(std::FILE* stream, const std::string& name, unsigned long long maxPixels,
                  ImageFormat* format)
{
    Frame frame;
    DecodeImage(stream, name, frame, maxPixels, format);
    return frame;
}

void ReadImage(const std::string& path, Frame& frame, unsigned long long maxPixels,
               ImageFormat* format)
{
    // Only the exact path "-" means stdin, which is left open afterwards; a file opened below is
    // closed on return and on a throw alike.
    if (path == "-") {
        if (velProcess::StandardDescriptorWasClosed(0))
            throw Failure("cannot read stdin: it is not open");
        DecodeImage(stdin, "stdin", frame, maxPixels, format);
        return;
    }
    StreamPointer file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw Failure("cannot read " + path + ": " + velProcess::LastErrorText());
    DecodeImage(file.get(), path, frame, maxPixels, format);
}

void WriteImage(const std::string& path, ImageFormat format, CSImage& image, int pngCompression)
{
    ReplacementFile file(path);
    if (format == ImageFormat::Png)
        EncodePng(path, file.Stream(), image, pngCompression);
    else
        EncodeJpeg(path, file.Stream(), image);
    // Reached only when the encoder has returned: its Failure on a bad write leaves this function
    // first, so an incomplete image is never committed over `path`.
    file.Commit();
}

}  // namespace velfx
