// Reading and writing PNG (libpng's simplified interface) and JPEG (libjpeg).
#include "image/ImageFile.h"

#include "io/Failure.h"
#include "io/PrependBytes.h"
#include "io/ReplacementFile.h"
#include "loader/FrameSize.h"
#include "loader/System.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace velfx {

namespace {

constexpr int kJpegQuality = 92;
constexpr unsigned char kOpaque = 255;

using StreamPointer = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Refused before any pixel memory is taken: the header alone can claim any size.
void CheckSize(const std::string& what, unsigned long long width, unsigned long long height,
               unsigned long long maxPixels)
{
    const std::string problem = velLoader::FrameSizeProblem(width, height, maxPixels);
    if (!problem.empty())
        throw Failure("cannot read " + what + ": " + problem);
}

// The libraries word a failed write as "Write Error" or guess at a full disk; when the stream
// failed, the system's reason says what happened.
std::string WriteFailure(std::FILE* file, int error, const char* libraryMessage)
{
    return std::ferror(file) && error != 0 ? std::strerror(error) : libraryMessage;
}

// ---- PNG

// PNG goes through libpng's full interface: only there can its own limit on width and height
// (a million pixels each) be lifted, so that the frame size rule is ours alone. The steps are
// those of its simplified interface for 8-bit RGBA, so the pixels and files are the same.
// libpng reports errors by a long jump to the setjmp of the function that made the failing
// call; those functions keep every C++ object in their caller, so the jump skips no destructor.
struct PngCodec {
    bool writing;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    explicit PngCodec(bool write) : writing(write)
    {
        png = writing ? png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &Fail, &Warn)
                      : png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &Fail, &Warn);
        if (png != nullptr)
            info = png_create_info_struct(png);
    }
    ~PngCodec()
    {
        if (writing)
            png_destroy_write_struct(&png, &info);
        else
            png_destroy_read_struct(&png, &info, nullptr);
    }

    [[noreturn]] static void Fail(png_structp png, png_const_charp text)
    {
        PngCodec* self = static_cast<PngCodec*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    // Warnings leave the picture as the file means it, as the simplified interface does.
    static void Warn(png_structp, png_const_charp) {}
};

bool ReadPngHeader(PngCodec& decoder, std::FILE* stream)
{
    if (setjmp(png_jmpbuf(decoder.png)))
        return false;
    png_init_io(decoder.png, stream);
    png_set_user_limits(decoder.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_benign_errors(decoder.png, 1);
    png_read_info(decoder.png, decoder.info);
    return true;
}

// Every colour type and depth to 8-bit RGBA in sRGB; a 16-bit file that says nothing of its
// gamma holds sRGB values like an 8-bit one: the tools that write such files mean that, and
// the effects expect it. `passes` is the number of interlace passes to read.
bool SetPngTransforms(PngCodec& decoder, int& passes)
{
    if (setjmp(png_jmpbuf(decoder.png)))
        return false;
    png_structp png = decoder.png;
    const int colour = png_get_color_type(png, decoder.info);
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 ||
                       png_get_valid(png, decoder.info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);  // the file's default
    if (png_get_bit_depth(png, decoder.info) == 16)
        png_set_scale_16(png);
    if (!alpha)
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_alpha_mode_fixed(png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);  // the output's
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, decoder.info);
    if (png_get_rowbytes(png, decoder.info) != 4 * static_cast<png_size_t>(png_get_image_width(png, decoder.info)))
        png_error(png, "unsupported transformation");
    return true;
}

bool ReadPngRows(PngCodec& decoder, CSImage& frame, int passes)
{
    if (setjmp(png_jmpbuf(decoder.png)))
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (long y = 0; y < frame.Height(); ++y)
            png_read_row(decoder.png, frame.GetBits() + y * frame.Pitch(), nullptr);
    return true;
}

void DecodePng(const std::string& name, std::FILE* stream, unsigned long long maxPixels,
               Frame& frame)
{
    PngCodec decoder(false);
    if (decoder.info == nullptr)
        throw std::bad_alloc();
    const std::string what = "PNG " + name;
    if (!ReadPngHeader(decoder, stream))
        throw Failure("cannot read " + what + ": " + decoder.message);
    CheckSize(what, png_get_image_width(decoder.png, decoder.info),
              png_get_image_height(decoder.png, decoder.info), maxPixels);
    int passes = 1;
    if (!SetPngTransforms(decoder, passes))
        throw Failure("cannot read " + what + ": " + decoder.message);
    frame.Resize(static_cast<long>(png_get_image_width(decoder.png, decoder.info)),
                 static_cast<long>(png_get_image_height(decoder.png, decoder.info)));
    if (!ReadPngRows(decoder, frame.Image(), passes))
        throw Failure("cannot read " + what + ": " + decoder.message);
}

// The fast form: zlib's quickest level, one filter for every row instead of libpng's trial of
// all five, and matches of repeated bytes only (with which the level no longer matters).
// Measured on photographs and on the effects' outputs at 1080p (docs/performance.md), it
// encodes in about a seventh of the time of libpng's defaults (level 6, every filter tried);
// Paeth, of the five filters, keeps photographs at about the size those defaults give.
constexpr int kFastPngLevel = 1;
constexpr int kFastPngFilter = PNG_FILTER_PAETH;
constexpr int kFastPngStrategy = Z_RLE;

void SetPngCompression(png_structp png, int compression)
{
    if (compression == kFastPng) {
        png_set_compression_level(png, kFastPngLevel);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, kFastPngFilter);
        png_set_compression_strategy(png, kFastPngStrategy);
    } else {
        png_set_compression_level(png, compression);
    }
}

// Writing too, with libpng's limit on width and height lifted; the file is the one its
// simplified interface writes for 8-bit RGBA: an sRGB chunk, no interlacing.
bool RunPngEncode(PngCodec& encoder, std::FILE* file, CSImage& image, int compression)
{
    if (setjmp(png_jmpbuf(encoder.png)))
        return false;
    png_init_io(encoder.png, file);
    png_set_user_limits(encoder.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    SetPngCompression(encoder.png, compression);
    png_set_IHDR(encoder.png, encoder.info, static_cast<png_uint_32>(image.Width()),
                 static_cast<png_uint_32>(image.Height()), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_sRGB(encoder.png, encoder.info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(encoder.png, encoder.info);
    for (long y = 0; y < image.Height(); ++y)
        png_write_row(encoder.png, image.GetBits() + y * image.Pitch());
    png_write_end(encoder.png, encoder.info);
    return true;
}

void EncodePng(const std::string& path, std::FILE* file, CSImage& image, int compression)
{
    PngCodec encoder(true);
    if (encoder.info == nullptr)
        throw std::bad_alloc();
    if (!RunPngEncode(encoder, file, image, compression))
        throw Failure("cannot write PNG " + path + ": " +
                      WriteFailure(file, errno, encoder.message));
}

// ---- JPEG
//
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

void EncodeJpeg(const std::string& path, std::FILE* file, CSImage& image)
{
    JpegEncoder encoder;
    std::vector<unsigned char> row(3 * static_cast<std::size_t>(image.Width()));
    if (!RunJpegEncode(encoder, file, image, row))
        throw Failure("cannot write JPEG " + path + ": " +
                      WriteFailure(file, errno, encoder.error.message));
}

}  // namespace

bool FormatOfName(const std::string& path, ImageFormat& format)
{
    const std::string::size_type dot = path.rfind('.');
    const std::string::size_type slash = path.find_last_of("/\\");
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    if (got < sizeof magic && std::ferror(stream))
        throw Failure("cannot read " + name + ": " + velLoader::LastErrorText());
    if (got == 0)
        throw Failure(name == "stdin" ? std::string("stdin is empty")
                                      : "cannot read " + name + ": the file is empty");
    const bool png = got >= sizeof kPngMagic && std::memcmp(magic, kPngMagic, sizeof kPngMagic) == 0;
    const bool jpeg = got >= sizeof kJpegMagic && std::memcmp(magic, kJpegMagic, sizeof kJpegMagic) == 0;
    if (!png && !jpeg)
        throw Failure("cannot read " + name + ": neither a PNG nor a JPEG file");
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
    if (path == "-") {
        if (velLoader::StandardDescriptorWasClosed(0))
            throw Failure("cannot read stdin: it is not open");
        DecodeImage(stdin, "stdin", frame, maxPixels, format);
        return;
    }
    StreamPointer file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        throw Failure("cannot read " + path + ": " + velLoader::LastErrorText());
    DecodeImage(file.get(), path, frame, maxPixels, format);
}

void WriteImage(const std::string& path, ImageFormat format, CSImage& image, int pngCompression)
{
    ReplacementFile file(path);
    if (format == ImageFormat::Png)
        EncodePng(path, file.Stream(), image, pngCompression);
    else
        EncodeJpeg(path, file.Stream(), image);
    file.Commit();
}

}  // namespace velfx
