// velfx's image inputs at their limits: headers that claim more than the file holds,
// inputs told by their first bytes, 16-bit PNGs without gamma and PNGs past libpng's own limits.
#include "JpegFiles.h"
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "PngFiles.h"
#include "RunProgram.h"
#include "VelfxRuns.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace velfxruns;

class ImageInputs : public VelfxFolderTest {};

// A JPEG whose every row is the same random row.
std::string NoiseJpeg(long width, long height)
{
    const std::string noise = RandomBytes(static_cast<std::size_t>(3 * width), 4);
    Bytes rgb;
    for (long y = 0; y < height; ++y)
        rgb.insert(rgb.end(), noise.begin(), noise.end());
    return EncodeJpeg(width, height, rgb);
}

void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t value, int length)
{
    for (int i = 0; i < length; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * (length - 1 - i)));
}

// A real small PNG whose header claims `side` x `side`, its checksum made right, cut to
// `keep` bytes: the shape of a decompression bomb.
std::string PngClaiming(std::uint32_t side, std::size_t keep)
{
    std::string png = EncodePng(16, 16, Bytes(4 * 16 * 16, 90), 8, false);
    PutBigEndian(png, 16, side, 4);
    PutBigEndian(png, 20, side, 4);
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    PutBigEndian(png, 29, crc, 4);
    return png.substr(0, keep);
}

// A real JPEG whose frame header claims `side` x `side`, cut to `keep` bytes.
std::string JpegClaiming(std::uint16_t side, std::size_t keep)
{
    std::string jpeg = NoiseJpeg(64, 64);
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            PutBigEndian(jpeg, i + 5, side, 2);
            PutBigEndian(jpeg, i + 7, side, 2);
            break;
        }
        i += 2 + ((static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]));
    }
    return jpeg.substr(0, keep);
}

// The header alone claims the size: refused at once, naming it and the limit, before any
// pixel memory is taken. Just under the limit, a cut file costs only what it holds.
TEST_F(ImageInputs, HugeClaimsAreRefusedAtTheHeaderAndCutFilesCostWhatTheyHold)
{
    const std::string limit = "(536870904 pixels)";
    const struct {
        const char* name;
        std::string bytes;
        std::string fragment;
    } cases[] = {
        {"claims30000.png", PngClaiming(30000, 74), "30000 x 30000 pixels is more than" },
        {"claims23171.png", PngClaiming(23171, 74), "23171 x 23171 pixels is more than"},
        {"claims65500.jpg", JpegClaiming(65500, 700), "65500 x 65500 pixels is more than"},
        {"claims20000.png", PngClaiming(20000, 74), "claims20000.png"},
        {"claims20000.jpg", JpegClaiming(20000, 700), "claims20000.jpg"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        Child child = Spawn({VELFX_PATH, "apply", "film-gain", (dir / c.name).string(),
                             (dir / "out.png").string()},
                            in, out, dir / "err.txt");
        close(in);
        close(out);
        Wait(child, std::chrono::seconds(60));
        EXPECT_EQ(child.status, 1) << c.name;
        const std::string err = ReadFile(dir / "err.txt");
        ExpectOneLineError(err, c.fragment, c.name);
        if (c.fragment.find("more than") != std::string::npos) {
            EXPECT_NE(err.find(limit), std::string::npos) << err;
        }
        if (kMeasureMemory) {
            EXPECT_LT(child.peakKb, 64 * 1024) << c.name << " used " << child.peakKb << " kB";
        }
    }
}

// Reading an image starts with its magic number: an endless or huge input that is neither
// PNG nor JPEG is refused after a few bytes. "-" reads the image from stdin.
TEST_F(ImageInputs, ImagesAreToldByTheirFirstBytesAlsoFromStdin)
{
    const ProgramResult zero = Velfx({"apply", "1", "/dev/zero", (dir / "o.png").string()});
    EXPECT_EQ(zero.status, 1);
    ExpectOneLineError(zero.err, "cannot read /dev/zero: neither a PNG nor a JPEG file", "zero");

    Bytes grey(4 * 8 * 4);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<unsigned char>(i * 7);
    const std::string png = EncodePng(8, 4, grey, 8, false);
    for (const std::string& input : {png, NoiseJpeg(8, 4)}) {
        const ProgramResult result = Velfx({"apply", "1", "-", (dir / "o.png").string()}, input);
        EXPECT_EQ(result.status, 0) << result.err;
        long width = 0, height = 0;
        DecodePng(ReadFile(dir / "o.png"), width, height);
        EXPECT_EQ(width, 8);
        EXPECT_EQ(height, 4);
    }
    const ProgramResult text = Velfx({"apply", "1", "-", (dir / "o.png").string()}, "hello");
    ExpectOneLineError(text.err, "cannot read stdin: neither a PNG nor a JPEG file", "text");
    const ProgramResult empty =
        Shell("exec '" + std::string(VELFX_PATH) + "' apply 1 - " + Quoted(dir / "o.png") + " < /dev/null");
    EXPECT_EQ(empty.status, 1);
    ExpectOneLineError(empty.err, "velfx: stdin is empty", "empty");

    // "-" as OUTPUT is stdout, in the input's format unless --format names one; an output
    // whose name tells no format (a FIFO's, a device's) takes the same rule. The bytes are
    // those of the same image written to a file of that format's name.
    const std::string jpeg = NoiseJpeg(8, 4);
    WriteFile(dir / "in.png", png);
    WriteFile(dir / "in.jpg", jpeg);
    const std::string velfx = "'" + std::string(VELFX_PATH) + "' apply 1 ";
    const struct {
        const char* what;
        std::string command;  // in the test's folder, into got
        std::string like;     // the file name that gives the same bytes
        std::string input;
    } cases[] = {
        {"a PNG to -", "in.png - > got", "ref.png", "in.png"},
        {"a JPEG to -", "in.jpg - > got", "ref.jpg", "in.jpg"},
        {"a PNG to - as JPEG", "--format jpeg in.png - > got", "ref.jpg", "in.png"},
        {"a JPEG to a .png as --format JPG", "--format JPG in.jpg x.png && cat x.png > got", "ref.jpg",
         "in.jpg"},
        {"stdin to a FIFO", "- fifo < in.png & cat fifo > got; wait", "ref.png", "in.png"},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "fifo");
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        ASSERT_EQ(Velfx({"apply", "1", (dir / c.input).string(), (dir / c.like).string()}).status, 0);
        const ProgramResult result =
            Shell("cd " + Quoted(dir) + " || exit 1; timeout 20 " + velfx + c.command);
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        EXPECT_TRUE(ReadFile(dir / "got") == ReadFile(dir / c.like)) << c.what;
        fs::remove(dir / "got");
    }
}

// A 16-bit file that says nothing of its gamma holds sRGB values, like an 8-bit one: with
// and without gAMA and at 8 bits, the same picture gives the same result. Solarize folds
// only values of 128 and more: 0, 1, 64, 127, 128, 200, 255 become 0, 1, 64, 127, 127, 55, 0.
TEST_F(ImageInputs, SixteenBitPngsWithoutGammaAreSrgb)
{
    const unsigned char levels[] = {0, 1, 64, 127, 128, 200, 255};
    const unsigned char solarized[] = {0, 1, 64, 127, 127, 55, 0};
    const long width = 7;
    Bytes picture(4 * width);
    Bytes expected(4 * width);
    for (long x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
            picture[4 * x + c] = levels[x];
            expected[4 * x + c] = solarized[x];
        }
        picture[4 * x + 3] = 255;
        expected[4 * x + 3] = 255;
    }
    const struct {
        const char* name;
        int depth;
        bool gama;
    } cases[] = {{"16-bit, no gAMA", 16, false}, {"16-bit, gAMA", 16, true}, {"8-bit", 8, false}};
    for (const auto& c : cases) {
        WriteFile(dir / "in.png", EncodePng(width, 1, picture, c.depth, c.gama));
        const ProgramResult result =
            Velfx({"apply", "solarize", (dir / "in.png").string(), (dir / "out.png").string()});
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        long w = 0, h = 0;
        EXPECT_TRUE(DecodePng(ReadFile(dir / "out.png"), w, h) == expected) << c.name;
    }
}

// libpng's own limit of a million pixels in width and height does not apply: the frame size
// limit is velfx's alone, for reading and for writing. Solarize folds 200 to 55 and keeps
// 100, 50 and the alpha.
TEST_F(ImageInputs, PngsBeyondAMillionPixelsOnASideRender)
{
    const struct {
        long width, height;
    } cases[] = {{1000001, 1}, {1, 1000001}};
    for (const auto& c : cases) {
        Bytes pixels(static_cast<std::size_t>(4 * c.width * c.height));
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 200;
            pixels[i + 1] = 100;
            pixels[i + 2] = 50;
            pixels[i + 3] = 255;
        }
        WriteFile(dir / "wide.png", EncodePng(c.width, c.height, pixels, 8, false));
        const ProgramResult result =
            Velfx({"apply", "solarize", (dir / "wide.png").string(), (dir / "out.png").string()});
        ASSERT_EQ(result.status, 0) << c.width << "x" << c.height << ": " << result.err;
        long width = 0, height = 0;
        const Bytes out = DecodeWidePng(ReadFile(dir / "out.png"), width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        ASSERT_EQ(out.size(), pixels.size());
        for (std::size_t i = 0; i < out.size(); i += 4)
            ASSERT_TRUE(out[i] == 55 && out[i + 1] == 100 && out[i + 2] == 50 && out[i + 3] == 255)
                << "pixel " << i / 4;
    }
}

}  // namespace
