// Reading and writing PNG (libpng's simplified interface) and JPEG (libjpeg).
#include "ImageFile.h"

#include "Errors.h"
#include "System.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace velfx {

namespace {

// On libjpeg's quality scale, which tops out at 100.
constexpr int kJpegQuality = 92;
constexpr unsigned char kOpaque = 255;

// Reads in 64 KiB chunks until a short one, so the size need not be known beforehand. An empty
// file gives an empty vector, not an error.
std::vector<unsigned char> ReadWholeFile(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
    if (!file)
        throw Failure("cannot read " + path + ": " + LastErrorText());
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short count means either end of file or an error, and ferror below tells them apart. A
        // file of exactly 65536 bytes takes a second read, which returns 0.
        if (got < sizeof chunk)
            break;
    }
    if (std::ferror(file.get()))
        throw Failure("cannot read " + path + ": " + LastErrorText());
    return bytes;
}

bool StartsWith(const std::vector<unsigned char>& bytes, const unsigned char* magic,
                std::size_t length)
{
    // The size test comes first, so memcmp does not run past the end of a short file.
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

// ---- PNG

struct PngImage {
    png_image image;
    PngImage()
    {
        // libpng wants the struct zeroed and its version set before any read or write call.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    // Needed when something throws between begin_read and finish_read, such as the frame's
    // allocation. Once libpng has finished or failed it has freed its state, and this call does
    // nothing.
    ~PngImage() { png_image_free(&image); }
};

CSImage DecodePng(const std::string& path, const std::vector<unsigned char>& bytes)
{
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
        throw Failure("cannot read PNG " + path + ": " + png.image.message);
    // begin_read sets the format from the file, so the request for 8-bit RGBA must come after it
    // and before finish_read, which converts greys and palettes to match.
    png.image.format = PNG_FORMAT_RGBA;
    CSImage frame(static_cast<long>(png.image.width), static_cast<long>(png.image.height));
    // libpng counts the row stride in components; with 8-bit RGBA a component is a byte, so the
    // pitch can be passed as it is.
    if (!png_image_finish_read(&png.image, nullptr, frame.GetBits(),
                               static_cast<png_int_32>(frame.Pitch()), nullptr))
        throw Failure("cannot read PNG " + path + ": " + png.image.message);
    return frame;
}

void EncodePng(const std::string& path, std::FILE* file, CSImage& image)
{
    PngImage png;
    png.image.width = static_cast<png_uint_32>(image.Width());
    png.image.height = static_cast<png_uint_32>(image.Height());
    png.image.format = PNG_FORMAT_RGBA;
    // The 0 asks for no reduction to 8 bits, as these samples are 8-bit already.
    if (!png_image_write_to_stdio(&png.image, file, 0, image.GetBits(),
                                  static_cast<png_int_32>(image.Pitch()), nullptr))
        throw Failure("cannot write PNG " + path + ": " + png.image.message);
}

// ---- JPEG
//
// libjpeg reports errors by calling error_exit, which must not return; it jumps back to the
// setjmp of the function that made the failing call. Those functions keep every C++ object
// in their caller, so the jump skips no destructor.

struct JpegError {
    // Must stay the first member: JpegFail casts libjpeg's pointer to the manager back to the
    // whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr info)
{
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    // The text is formatted before the jump into a buffer the decoder or encoder owns, so the
    // caller can still read it afterwards.
    std::longjmp(error->jump, 1);
}

// A warning means damaged data (a truncated file, bytes out of place); the picture libjpeg
// makes of it anyway is not one the user gave, so it fails like an error.
void JpegMessage(j_common_ptr info, int level)
{
    // libjpeg passes a negative level for a warning; trace messages have level 0 or more and are
    // dropped.
    if (level < 0)
        JpegFail(info);
}

void InstallJpegErrors(jpeg_error_mgr*& slot, JpegError& error)
{
    // jpeg_std_error fills in the whole manager, so the two overrides must follow it. All of this
    // precedes jpeg_create_*, which can itself report an error.
    slot = jpeg_std_error(&error.manager);
    error.manager.error_exit = &JpegFail;
    error.manager.emit_message = &JpegMessage;
    error.message[0] = '\0';
}

struct JpegDecoder {
    // Zeroed so that the destructor finds no memory manager to release if creation never got that
    // far.
    jpeg_decompress_struct info{};
    JpegError error{};
    // info.err points into this same object, so a copied or moved decoder would report to the old
    // one.
    JpegDecoder() { InstallJpegErrors(info.err, error); }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
};

struct JpegEncoder {
    jpeg_compress_struct info{};
    JpegError error{};
    JpegEncoder() { InstallJpegErrors(info.err, error); }
    ~JpegEncoder() { jpeg_destroy_compress(&info); }
};

bool StartJpegDecode(JpegDecoder& decoder, const std::vector<unsigned char>& bytes)
{
    if (setjmp(decoder.error.jump))
        return false;
    jpeg_create_decompress(&decoder.info);
    // libjpeg keeps a pointer to the data rather than a copy, so `bytes` must outlive the
    // decoder's last call.
    jpeg_mem_src(&decoder.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&decoder.info, TRUE);
    // Reading the header picks a default output space, so this goes after it, and before the
    // start, which fixes the conversion.
    decoder.info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decoder.info);
    return true;
}

// Decodes into `frame` through `row`, one RGB scanline of the frame's width.
bool FinishJpegDecode(JpegDecoder& decoder, CSImage& frame, std::vector<unsigned char>& row)
{
    // Set again because StartJpegDecode has returned, and jumping into a function that has
    // returned is undefined.
    if (setjmp(decoder.error.jump))
        return false;
    while (decoder.info.output_scanline < decoder.info.output_height) {
        // Taken before the read, which advances output_scanline.
        unsigned char* pixel = frame.GetBits() + decoder.info.output_scanline * frame.Pitch();
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&decoder.info, rows, 1);
        for (long x = 0; x < frame.Width(); ++x, pixel += 4) {
            // Widens 3 bytes to 4: for x = 2, row bytes 6-8 go to bytes 8-10 of the frame's row,
            // and byte 11 becomes the alpha.
            std::memcpy(pixel, &row[3 * x], 3);
            pixel[3] = kOpaque;
        }
    }
    // Reads on to the end of the file's image data, so damage after the last scanline can still
    // fail here.
    jpeg_finish_decompress(&decoder.info);
    return true;
}

CSImage DecodeJpeg(const std::string& path, const std::vector<unsigned char>& bytes)
{
    JpegDecoder decoder;
    // output_components is only set once decompression has started, hence the order of the test.
    // If that alone fails, there is no libjpeg message and the fixed text stands in.
    if (!StartJpegDecode(decoder, bytes) || decoder.info.output_components != 3)
        throw Failure("cannot read JPEG " + path + ": " +
                      (decoder.error.message[0] ? decoder.error.message : "unsupported colours"));
    // The output size is known only after the start, which is why decoding is split in two with
    // the allocations in between.
    CSImage frame(static_cast<long>(decoder.info.output_width),
                  static_cast<long>(decoder.info.output_height));
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(frame.Width()));
    if (!FinishJpegDecode(decoder, frame, row))
        throw Failure("cannot read JPEG " + path + ": " + decoder.error.message);
    return frame;
}

bool RunJpegEncode(JpegEncoder& encoder, std::FILE* file, CSImage& image,
                   std::vector<unsigned char>& row)
{
    if (setjmp(encoder.error.jump))
        return false;
    jpeg_create_compress(&encoder.info);
    jpeg_stdio_dest(&encoder.info, file);
    encoder.info.image_width = static_cast<JDIMENSION>(image.Width());
    encoder.info.image_height = static_cast<JDIMENSION>(image.Height());
    // These two describe the input and must be set before jpeg_set_defaults, which picks the
    // file's colour space from them; the quality must follow it, or the defaults would replace it.
    encoder.info.input_components = 3;
    encoder.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder.info);
    jpeg_set_quality(&encoder.info, kJpegQuality, TRUE);
    jpeg_start_compress(&encoder.info, TRUE);
    while (encoder.info.next_scanline < encoder.info.image_height) {
        const unsigned char* pixel = image.GetBits() + encoder.info.next_scanline * image.Pitch();
        for (long x = 0; x < image.Width(); ++x, pixel += 4)
            std::memcpy(&row[3 * x], pixel, 3);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&encoder.info, rows, 1);
    }
    // Writes out what libjpeg still buffers, so a full disk may show up only here.
    jpeg_finish_compress(&encoder.info);
    return true;
}

void EncodeJpeg(const std::string& path, std::FILE* file, CSImage& image)
{
    JpegEncoder encoder;
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(image.Width()));
    if (!RunJpegEncode(encoder, file, image, row))
        throw Failure("cannot write JPEG " + path + ": " + encoder.error.message);
}

}  // namespace

ImageFormat FormatForOutput(const std::string& path)
{
    // A dot counts only after the last slash or backslash: "out.v2/frame" has no extension and is
    // refused, while "out/frame.JPG" gives "jpg".
    const std::string::size_type dot = path.rfind('.');
    const std::string::size_type slash = path.find_last_of("/\\");
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == "png")
        return ImageFormat::Png;
    if (extension == "jpg" || extension == "jpeg")
        return ImageFormat::Jpeg;
    throw UsageError("cannot tell the format of output '" + path +
                     "': name it .png, .jpg or .jpeg");
}

CSImage ReadImage(const std::string& path)
{
    static const unsigned char kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const unsigned char kJpegMagic[] = {0xFF, 0xD8, 0xFF};
    const std::vector<unsigned char> bytes = ReadWholeFile(path);
    // The content decides, not the name, so a PNG called "a.jpg" still reads as PNG.
    if (StartsWith(bytes, kPngMagic, sizeof kPngMagic))
        return DecodePng(path, bytes);
    if (StartsWith(bytes, kJpegMagic, sizeof kJpegMagic))
        return DecodeJpeg(path, bytes);
    throw Failure("cannot read " + path + ": neither a PNG nor a JPEG file");
}

void WriteImage(const std::string& path, ImageFormat format, CSImage& image)
{
    ReplacementFile file(path);
    if (format == ImageFormat::Png)
        EncodePng(path, file.Stream(), image);
    else
        EncodeJpeg(path, file.Stream(), image);
    // Reached only when the encoder returned without throwing.
    file.Commit();
}

}  // namespace velfx
