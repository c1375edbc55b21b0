// JPEG through libjpeg: RGB in and out, alpha made opaque on reading and dropped on writing.
#include "image/Codec.h"

#include "io/Failure.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace velfx {

namespace {

constexpr int kJpegQuality = 92;
constexpr unsigned char kOpaque = 255;

// libjpeg reports errors by calling error_exit, which must not return; it jumps back to the
// setjmp of the function that made the failing call. Those functions keep every C++ object
// in their caller, so the jump skips no destructor.

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFail(j_common_ptr info)
{
    JpegError* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// A warning means damaged data (a truncated file, bytes out of place); the picture libjpeg
// makes of it anyway is not one the user gave, so it fails like an error.
void JpegMessage(j_common_ptr info, int level)
{
    if (level < 0)
        JpegFail(info);
}

void InstallJpegErrors(jpeg_error_mgr*& slot, JpegError& error)
{
    slot = jpeg_std_error(&error.manager);
    error.manager.error_exit = &JpegFail;
    error.manager.emit_message = &JpegMessage;
    error.message[0] = '\0';
}

struct JpegDecoder {
    jpeg_decompress_struct info{};
    JpegError error{};
    JpegDecoder() { InstallJpegErrors(info.err, error); }
    ~JpegDecoder() { jpeg_destroy_decompress(&info); }
};

struct JpegEncoder {
    jpeg_compress_struct info{};
    JpegError error{};
    JpegEncoder() { InstallJpegErrors(info.err, error); }
    ~JpegEncoder() { jpeg_destroy_compress(&info); }
};

bool ReadJpegHeader(JpegDecoder& decoder, std::FILE* stream)
{
    if (setjmp(decoder.error.jump))
        return false;
    jpeg_create_decompress(&decoder.info);
    jpeg_stdio_src(&decoder.info, stream);
    jpeg_read_header(&decoder.info, TRUE);
    decoder.info.out_color_space = JCS_RGB;
    return true;
}

bool StartJpegDecode(JpegDecoder& decoder)
{
    if (setjmp(decoder.error.jump))
        return false;
    jpeg_start_decompress(&decoder.info);
    return true;
}

// Decodes into `frame` through `row`, one RGB scanline of the frame's width.
bool FinishJpegDecode(JpegDecoder& decoder, CSImage& frame, std::vector<unsigned char>& row)
{
    if (setjmp(decoder.error.jump))
        return false;
    while (decoder.info.output_scanline < decoder.info.output_height) {
        unsigned char* pixel = frame.GetBits() + decoder.info.output_scanline * frame.Pitch();
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&decoder.info, rows, 1);
        for (long x = 0; x < frame.Width(); ++x, pixel += 4) {
            std::memcpy(pixel, &row[3 * x], 3);
            pixel[3] = kOpaque;
        }
    }
    jpeg_finish_decompress(&decoder.info);
    return true;
}

}  // namespace

void DecodeJpeg(const std::string& name, std::FILE* stream, unsigned long long maxPixels,
                Frame& frame)
{
    JpegDecoder decoder;
    const std::string what = "JPEG " + name;
    if (!ReadJpegHeader(decoder, stream))
        throw Failure("cannot read " + what + ": " + decoder.error.message);
    // Before jpeg_start_decompress, which sets up buffers for the size the header claims.
    CheckSize(what, decoder.info.image_width, decoder.info.image_height, maxPixels);
    if (!StartJpegDecode(decoder) || decoder.info.output_components != 3)
        throw Failure("cannot read " + what + ": " +
                      (decoder.error.message[0] ? decoder.error.message : "unsupported colours"));
    frame.Resize(static_cast<long>(decoder.info.output_width),
                 static_cast<long>(decoder.info.output_height));
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(frame.Image().Width()));
    if (!FinishJpegDecode(decoder, frame.Image(), row))
        throw Failure("cannot read " + what + ": " + decoder.error.message);
}

namespace {

bool RunJpegEncode(JpegEncoder& encoder, std::FILE* file, CSImage& image,
                   std::vector<unsigned char>& row)
{
    if (setjmp(encoder.error.jump))
        return false;
    jpeg_create_compress(&encoder.info);
    jpeg_stdio_dest(&encoder.info, file);
    encoder.info.image_width = static_cast<JDIMENSION>(image.Width());
    encoder.info.image_height = static_cast<JDIMENSION>(image.Height());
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
    jpeg_finish_compress(&encoder.info);
    return true;
}

}  // namespace

void EncodeJpeg(const std::string& path, std::FILE* file, CSImage& image)
{
    JpegEncoder encoder;
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(image.Width()));
    if (!RunJpegEncode(encoder, file, image, row))
        throw Failure("cannot write JPEG " + path + ": " +
                      WriteFailure(file, errno, encoder.error.message));
}

}  // namespace velfx
