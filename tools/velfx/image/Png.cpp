// PNG through libpng's full interface, read and written as its simplified interface would.
#include "image/Codec.h"

#include "image/ImageFile.h"
#include "io/Failure.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace velfx {

namespace {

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
    if (png_get_rowbytes(png, decoder.info) !=
        4 * static_cast<png_size_t>(png_get_image_width(png, decoder.info)))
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

}  // namespace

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

namespace {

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

}  // namespace

void EncodePng(const std::string& path, std::FILE* file, CSImage& image, int compression)
{
    PngCodec encoder(true);
    if (encoder.info == nullptr)
        throw std::bad_alloc();
    if (!RunPngEncode(encoder, file, image, compression))
        throw Failure("cannot write PNG " + path + ": " +
                      WriteFailure(file, errno, encoder.message));
}

}  // namespace velfx
