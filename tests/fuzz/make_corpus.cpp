// Writes the seed corpora of the fuzz targets into DIR/image, DIR/raw and DIR/render: small
// valid inputs of each kind the targets take, and damaged copies, made here so that nothing
// is downloaded.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// The standard fixes the output of mt19937 for a given seed, so the corpus is the same on every
// machine. Each byte is the low eight bits of one draw.
std::string Noise(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// Replaces a file that exists. The temporary stream is flushed and closed at the end of the
// statement; the folder must already be there.
void Put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct PngKind {
    const char* name;
    int colorType;
    int depth;
    int interlace;
    bool gama;
};

// Encodes one image in memory, with row y filled from a seed that depends on y alone.
std::string MakePng(const PngKind& kind, png_uint_32 width, png_uint_32 height)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The empty flush function is needed: given a null one, libpng falls back to its own, which
    // would treat the string pointer as a FILE.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, width, height, kind.depth, kind.colorType, kind.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Sixteen entries suit both palette depths used here. Only the first four get an alpha value;
    // PNG takes the others as opaque.
    if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] = {static_cast<png_byte>(16 * i), static_cast<png_byte>(255 - 16 * i), 77};
        png_set_PLTE(png, info, palette, 16);
        png_byte alpha[4] = {0, 80, 160, 255};
        png_set_tRNS(png, info, alpha, 4, nullptr);
    }
    // libpng's fixed-point gamma is scaled by 100000, so this records 1.0. It has to be set before
    // png_write_info, which writes the chunk.
    if (kind.gama)
        png_set_gAMA_fixed(png, info, 100000);
    png_write_info(png, info);
    // Seven passes for Adam7, otherwise one. libpng wants the full rows again in every pass and
    // picks out the pixels itself, so a row must not change between passes.
    const int passes = png_set_interlace_handling(png);
    const png_size_t rowBytes = png_get_rowbytes(png, info);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            std::string row = Noise(rowBytes, y * 7 + 1);
            // At depth 8 a byte is one index and must stay below 16, so 0xC7 becomes 7. At depth 4
            // it packs two indices that are valid whatever their bits, and 0xFF leaves them alone.
            if (kind.colorType == PNG_COLOR_TYPE_PALETTE)
                for (char& c : row)
                    c &= kind.depth == 8 ? 0x0F : 0xFF;
            png_write_row(png, reinterpret_cast<png_bytep>(&row[0]));
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Encodes an image whose rows all repeat one line of noise.
std::string MakeJpeg(int width, int height, int components, bool progressive)
{
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Starting from a null buffer makes libjpeg allocate and grow the memory; the caller then owns
    // it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Derives the stored colour space from in_color_space, so that must be set first. It also
    // resets the scan script, so progression comes after it.
    jpeg_set_defaults(&info);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::string row = Noise(static_cast<std::size_t>(width * components), 3);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(&row[0])};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Buffer and size are final only after this call. Destroying the compressor does not free the
    // buffer, so it is copied and then freed by hand.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    for (const char* sub : {"image", "raw", "render"})
        fs::create_directories(dir / sub);

    const PngKind kinds[] = {
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, PNG_INTERLACE_NONE, false},
        {"rgb16-gama", PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE, true},
        {"gray2", PNG_COLOR_TYPE_GRAY, 2, PNG_INTERLACE_NONE, false},
        {"graya8-interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_ADAM7, false},
        {"palette4", PNG_COLOR_TYPE_PALETTE, 4, PNG_INTERLACE_NONE, false},
        {"palette8-interlaced", PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_ADAM7, false},
    };
    for (const PngKind& kind : kinds) {
        // A width of 13 leaves rows that end inside a byte: at 2 bits a pixel, 26 bits take 4
        // bytes.
        const std::string png = MakePng(kind, 13, 7);
        Put(dir / "image" / (std::string(kind.name) + ".png"), png);
        // Keeps the signature and header but loses the end, so decoding starts and then runs out
        // of data.
        Put(dir / "image" / (std::string(kind.name) + "-cut.png"), png.substr(0, png.size() * 2 / 3));
    }
    const struct {
        const char* name;
        int components;
        bool progressive;
    } jpegs[] = {{"rgb", 3, false}, {"rgb-progressive", 3, true}, {"gray", 1, false}};
    for (const auto& j : jpegs) {
        // Neither 19 nor 11 is a multiple of 8, so the blocks at the right and bottom edges are
        // partly filled.
        const std::string jpeg = MakeJpeg(19, 11, j.components, j.progressive);
        Put(dir / "image" / (std::string(j.name) + ".jpg"), jpeg);
        Put(dir / "image" / (std::string(j.name) + "-cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    }

    // Stream sizes are frames times 4 * width * height, plus any cut remainder. A 7x3 frame has 84
    // bytes, so 5 * 84 + 11 is five frames and a cut one. Range 5:1 on five 2x2 frames starts just
    // past the end, as frames count from 0.
    const struct {
        const char* name;
        std::string args;
        std::size_t bytes;
    } raws[] = {
        {"solarize", "apply\n1\n--raw\n4x4", 3 * 64},
        {"grain-seeds", "apply\nfilm-gain\n--raw\n3x5\n--seed\n4294967290\n--seed-step\n7", 2 * 60},
        {"splash-threads", "apply\nsplash\n--raw\n7x3\n--threads\n3", 5 * 84 + 11},
        {"cut", "apply\n2\n--raw=2x2\n--seed=9", 16 + 5},
        {"tiny", "apply\nFilm Gain\n--raw\n1x1\n--threads\n4", 4 * 300},
        {"bad-size", "apply\n1\n--raw\n0x4", 8},
        {"frames", "apply\nsplash\n--raw\n2x2\n--frames\n3:4\n--threads\n2", 10 * 16 + 3},
        {"frames-past-end", "apply\n0\n--raw\n2x2\n--frames\n5:1", 5 * 16},
        {"first-frame", "apply\nsplash\n--raw\n3x2\n--first-frame\n4294967299\n--seed-step\n3", 4 * 24},
    };
    // The NUL that ends the arguments is built by count, because the literal "\0" would append as
    // an empty string.
    for (const auto& r : raws)
        Put(dir / "raw" / r.name, r.args + std::string(1, '\0') + Noise(r.bytes, 5));

    // Unstructured bytes from 64 up to 3648, each file with its own seed, as the render target
    // draws its geometry from whatever it gets.
    for (unsigned i = 0; i < 8; ++i)
        Put(dir / "render" / ("geometry" + std::to_string(i)), Noise(64 + 512 * i, 100 + i));
    return 0;
}
