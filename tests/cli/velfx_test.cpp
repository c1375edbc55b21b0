// velfx end to end: the built executable run as a user runs it, its output checked against
// what the module renders when loaded directly.
#include "JpegFiles.h"
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "PngFiles.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

using namespace testfiles;

// Smooth enough to survive JPEG closely.
Picture GradientPicture(long width, long height)
{
    // Pixels are four bytes each, RGBA, rows packed without padding. Both sides must be at least
    // 2, because the ramps below divide by width - 1 and height - 1.
    Picture picture{width, height, Bytes(static_cast<std::size_t>(4 * width * height))};
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            unsigned char* p = &picture.pixels[static_cast<std::size_t>(4 * (y * width + x))];
            // Red runs from 0 in the first column to exactly 255 in the last: at width 64, column
            // 63 gives 255 * 63 / 63. Green does the same down the rows, while blue and alpha stay
            // constant.
            p[0] = static_cast<unsigned char>(255 * x / (width - 1));
            p[1] = static_cast<unsigned char>(255 * y / (height - 1));
            p[2] = static_cast<unsigned char>(160);
            p[3] = 255;
        }
    return picture;
}

// JPEG has no alpha, so the fourth byte of every pixel is dropped. The function returns void
// because ASSERT_TRUE needs that; when it fails it leaves this helper but not the calling test.
void WriteJpeg(const fs::path& path, const Picture& picture)
{
    Bytes rgb(static_cast<std::size_t>(3 * picture.width * picture.height));
    for (long i = 0; i < picture.width * picture.height; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[3 * i + c] = picture.pixels[4 * i + c];
    std::ofstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "cannot write " << path;
    file << EncodeJpeg(picture.width, picture.height, rgb);
}

// Decodes with libjpeg straight from the file, independently of velfx, and widens each pixel to
// RGBA so the result compares byte for byte with the other pictures.
Picture ReadJpeg(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    Picture picture;
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // by hand and an empty picture goes back to the caller.
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return picture;
    }
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    // The standard error manager's fatal handler prints a message and exits the process, so this
    // reader is for files expected to decode; a damaged one would end the whole test program.
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // This has to stand between reading the header, which fills in default output settings, and
    // starting decompression, which fixes them. The output size read below is settled by then too.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    picture.width = info.output_width;
    picture.height = info.output_height;
    picture.pixels.resize(static_cast<std::size_t>(4 * picture.width * picture.height));
    Bytes row(static_cast<std::size_t>(3 * picture.width));
    while (info.output_scanline < info.output_height) {
        // Taken before the read, since jpeg_read_scanlines advances output_scanline and the row
        // would otherwise land one line too low.
        const long y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        // Three decoded bytes become four, with alpha set opaque: in row y, bytes 3x to 3x + 2 go
        // to pixel 4 * (y * width + x).
        for (long x = 0; x < picture.width; ++x) {
            unsigned char* p = &picture.pixels[static_cast<std::size_t>(4 * (y * picture.width + x))];
            std::memcpy(p, &row[3 * x], 3);
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return picture;
}

// Holds both sides of the comparison: the module loaded into this process, whose renders are the
// expected results, and the means to run velfx as a separate process. GoogleTest builds a new
// fixture for each test, so files in the temporary folder do not carry over from one test to
// another.
class VelfxTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, which is why the tests can call
    // creatable.front() without checking for an empty list.
    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        // Each effect is created once as a trial, and the indexes of those that succeed are kept
        // in ascending order. Tests loop over this list instead of over every index, so an effect
        // that cannot be created here does not fail them.
        for (int i = 0; i < module.GetEffectCount(); ++i)
            if (EffectHandle(module, i))
                creatable.push_back(i);
        // The tests below are only as strong as the effects they can reach.
        ASSERT_FALSE(creatable.empty());
    }

    // The input becomes the program's stdin and the folder its working folder. Checks on status,
    // stdout and stderr are left to the caller, since many tests expect a failure.
    static ProgramResult Velfx(const std::vector<std::string>& args,
                               const std::string& input = std::string(),
                               const std::string& folder = std::string())
    {
        return RunProgram(VELFX_PATH, args, input, folder);
    }

    // Answers from the list SetUp made, without creating the effect again.
    bool CanCreate(int index) const
    {
        return std::find(creatable.begin(), creatable.end(), index) != creatable.end();
    }

    LoadedModule module;
    // Indexes of the effects that could be created, ascending and never empty once SetUp has
    // passed.
    std::vector<int> creatable;
    const testfiles::TempFolder dir{"velfx-test"};
};

// One line on stderr, "velfx: " and the cause.
void ExpectOneLineError(const ProgramResult& result, int status, const std::string& fragment,
                        const std::string& what)
{
    EXPECT_EQ(result.status, status) << what << "\n" << result.err;
    // With a start position of 0, rfind can match at the very beginning or nowhere, so this is a
    // prefix test.
    EXPECT_EQ(result.err.rfind("velfx: ", 0), 0u) << what << ": " << result.err;
    // The first newline must also be the last character, which rules out both a second line and a
    // missing line end. For empty output both sides would be npos and agree; the prefix check
    // above catches that case.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << what << ": " << result.err;
    EXPECT_NE(result.err.find(fragment), std::string::npos)
        << what << ": expected '" << fragment << "' in: " << result.err;
}

// Compares the whole output, spacing included: the index, two spaces, the name padded to 10, two
// spaces, the description. "Solarize" has 8 letters, so 2 of padding and 2 of separator make the 4
// spaces seen below.
TEST_F(VelfxTest, ListsEveryEffectWithTheModulesTexts)
{
    const ProgramResult result = Velfx({"list"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The module's names and descriptions (velEffect/velEffect.rc), each name in a column of 10.
    EXPECT_EQ(result.out,
              "0  Film Gain   Produce Film Grain in Movie\n"
              "1  Solarize    Normalize the colors to 128\n"
              "2  Splash      Splash the colors to 128\n");
}

TEST_F(VelfxTest, NamesEffectsByIndexOrLooseName)
{
    // Letter case is ignored, and a space, hyphen or underscore may separate the words. The names
    // tried further down show where the looseness ends.
    const struct {
        const char* spelling;
        int index;
    } cases[] = {
        {"0", 0},         {"Film Gain", 0}, {"film-gain", 0}, {"FILM_GAIN", 0}, {"film gain", 0},
        {"1", 1},         {"solarize", 1},  {"SoLaRiZe", 1},  {"2", 2},         {"splash", 2},
        // The editors' title of Film Gain.
        {"film-grain", 0}, {"Film Grain", 0},
    };
    const Picture frame = RandomPicture(3, 2, 5);
    for (const auto& c : cases) {
        // The output must equal the render of the expected index, so a spelling that resolves to
        // the wrong effect fails even though velfx exits with 0. No seed is given, and the
        // expected render uses 0.
        const ProgramResult result =
            Velfx({"apply", c.spelling, "--raw", "3x2"}, AsString(frame.pixels));
        if (CanCreate(c.index)) {
            EXPECT_EQ(result.status, 0) << c.spelling << ": " << result.err;
            EXPECT_EQ(result.out, AsString(RenderPicture(module, c.index, frame, 0))) << c.spelling;
        } else {
            // The name was still understood, so this is a failure of the run with status 1 and not
            // a usage error with status 2.
            ExpectOneLineError(result, 1, "cannot create effect " + std::to_string(c.index),
                               c.spelling);
        }
    }
    // Near misses that must be refused: an index one past the last, numbers with a sign or a
    // fraction, a mere prefix, the words run together, two separators in a row and trailing text.
    // No frame is sent, as the name is rejected on its own.
    for (const char* unknown : {"3", "+1", "1.0", "sol", "filmgain", "film  gain", "Solarize2", ""}) {
        const ProgramResult result = Velfx({"apply", unknown, "--raw", "3x2"});
        ExpectOneLineError(result, 2, "unknown effect '" + std::string(unknown) + "'", unknown);
        EXPECT_NE(result.err.find("1 Solarize"), std::string::npos) << "lists the effects";
    }
}

TEST_F(VelfxTest, RawFramesRenderWithSeedNPlusIK)
{
    // Frame i gets seed + i * step modulo 2^32. In the third case, frame 6 has 4294967290 + 6,
    // which wraps to 0, and frame 22 gets 16. A step of 0 gives every frame the same seed. A
    // 320x200 frame is 256000 bytes, so it cannot pass through a default 64 KiB pipe in one piece.
    const struct {
        long width, height;
        int frames;
        unsigned seed, step;
        const char* threads;
        bool files;
    } cases[] = {
        {13, 7, 6, 0, 1, "1", false},
        {13, 7, 6, 0, 1, "3", false},
        {13, 7, 23, 4294967290u, 1, "4", false},  // seeds wrap past 2^32 - 1
        {5, 3, 9, 7, 1000003, "2", true},
        {5, 3, 4, 42, 0, "8", false},  // more workers than frames
        {320, 200, 12, 99, 5, "5", false},  // frames larger than a pipe's buffer
    };
    for (const auto& c : cases) {
        std::string input;
        std::vector<Picture> frames;
        // Each frame has different content, so frames written out of order or twice change the
        // output.
        for (int i = 0; i < c.frames; ++i) {
            frames.push_back(RandomPicture(c.width, c.height, 100 + i));
            input += AsString(frames.back().pixels);
        }
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (int index : creatable) {
            // Rendered one after another in input order. Whatever the number of threads, velfx has
            // to give its results back in this same order.
            std::string expected;
            for (int i = 0; i < c.frames; ++i)
                expected += AsString(
                    RenderPicture(module, index, frames[i], c.seed + unsigned(i) * c.step));
            std::vector<std::string> args = {"apply",     std::to_string(index),
                                             "--raw",     size,
                                             "--seed",    std::to_string(c.seed),
                                             "--seed-step", std::to_string(c.step),
                                             "--threads", c.threads};
            const std::string what = "effect " + std::to_string(index) + ", " + size + " x " +
                                     std::to_string(c.frames) + ", threads " + c.threads;
            ProgramResult result;
            // With two operands velfx reads and writes files instead of its standard streams. The
            // output file is copied into result.out so that both ways end in the same checks.
            if (c.files) {
                WriteFile(dir / "in.raw", input);
                args.push_back((dir / "in.raw").string());
                args.push_back((dir / "out.raw").string());
                result = Velfx(args);
                result.out = ReadFile(dir / "out.raw");
            } else {
                result = Velfx(args, input);
            }
            EXPECT_EQ(result.status, 0) << what << ": " << result.err;
            EXPECT_EQ(result.err, "") << what;
            // Compared inside EXPECT_TRUE so that a mismatch prints the case and not the raw bytes
            // of both strings.
            EXPECT_TRUE(result.out == expected) << what;
        }
    }
}

// Solarize's result is known by hand (v < 128 ? v : 255 - v, alpha kept), so the mix is too:
// colour bytes 0, 127, 128, 255 become 0, 127, 127, 0, and at each amount
// (fx * w + src * (256 - w) + 128) >> 8 with w = amount * 256.
TEST_F(VelfxTest, AmountMixesTheResultWithTheInputOnRawStreams)
{
    // The table is worked out for index 1 alone, so another effect cannot stand in for it.
    if (!CanCreate(1))
        GTEST_SKIP() << "Solarize cannot be created";
    // Four pixels, every byte of pixel i (alpha too) the value i names.
    const std::string input("\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x80\x80\x80\x80\xff\xff\xff\xff", 16);
    // Read each row as four pixels of four equal input bytes. Since alpha is kept, at full amount
    // the pixel of 128s becomes 7f 7f 7f 80 and the pixel of 255s becomes 00 00 00 ff.
    const struct {
        const char* amount;
        const char* out;
    } cases[] = {
        {"0", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x80\x80\x80\x80\xff\xff\xff\xff"},
        {"0%", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x80\x80\x80\x80\xff\xff\xff\xff"},
        // w = 1: 128 stays (127 + 255 * 128 + 128 = 32895, >> 8 is 128); 255 gives 254.
        {"0.00390625", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x80\x80\x80\x80\xfe\xfe\xfe\xff"},
        // w = 128: (fx + src + 1) / 2, so 128 and 127 give 128, 255 and 0 give 128.
        {"0.5", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x80\x80\x80\x80\x80\x80\x80\xff"},
        {"50%", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x80\x80\x80\x80\x80\x80\x80\xff"},
        {".5", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x80\x80\x80\x80\x80\x80\x80\xff"},
        {"1", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x80\x00\x00\x00\xff"},
        {"100%", "\x00\x00\x00\x00\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x80\x00\x00\x00\xff"},
    };
    for (const auto& c : cases) {
        for (const char* threads : {"1", "3"}) {
            // The stream holds the 4x1 frame twice, so the amount must apply to the second frame
            // as to the first, with one worker and with three.
            const ProgramResult result =
                Velfx({"apply", "solarize", "--raw", "4x1", "--amount", c.amount, "--threads",
                       threads},
                      input + input);
            EXPECT_EQ(result.status, 0) << c.amount << ": " << result.err;
            // The length of 16 is given because the patterns start with zero bytes; built from the
            // bare pointer, the string would end at the first of them and be empty.
            EXPECT_TRUE(result.out == std::string(c.out, 16) + std::string(c.out, 16))
                << "--amount " << c.amount << ", threads " << threads;
        }
    }
}

// Amount 1 is today's render; amount 0 the input; a percentage is its fraction; the single
// image, the batch and the raw stream mix alike.
TEST_F(VelfxTest, AmountIsTheSameOnImagesBatchesAndStreams)
{
    // Random pixels include random alpha values, so the checks below cover the mixing of partly
    // transparent pixels as well.
    Picture picture = RandomPicture(37, 11, 3);
    WritePng(dir / "in.png", picture);
    const std::string in = (dir / "in.png").string();
    for (int index : creatable) {
        const std::string effect = std::to_string(index);
        const fs::path full = dir / ("full" + effect + ".png");
        ASSERT_EQ(Velfx({"apply", effect, in, full.string(), "--seed", "9", "--amount", "1"})
                      .status, 0);
        // At full amount the mix must be exact: with w = 256 the formula gives (fx * 256 + 128) >>
        // 8, which is fx itself, so rounding must not shift any byte.
        EXPECT_TRUE(ReadPng(full).pixels == RenderPicture(module, index, picture, 9));

        const fs::path none = dir / ("none" + effect + ".png");
        ASSERT_EQ(Velfx({"apply", effect, in, none.string(), "--seed", "9", "--amount", "0"})
                      .status, 0);
        EXPECT_TRUE(ReadPng(none).pixels == picture.pixels) << "effect " << index;

        const fs::path half = dir / ("half" + effect + ".png");
        ASSERT_EQ(Velfx({"apply", effect, in, half.string(), "--seed", "9", "--amount", "0.5"})
                      .status, 0);
        // The test does not create this folder, so velfx has to. The batch keeps the input's file
        // name inside it, which is why in.png is read back below.
        const fs::path batch = dir / ("batch" + effect);
        ASSERT_EQ(Velfx({"apply", effect, "--out-dir", batch.string(), "--seed", "9", "--amount",
                         "50%", in}).status, 0);
        // The first frame of a stream uses the seed itself, so this one-frame stream must match
        // the image rendered with seed 9.
        const ProgramResult raw = Velfx({"apply", effect, "--raw", "37x11", "--seed", "9",
                                         "--amount", "0.5"}, AsString(picture.pixels));
        ASSERT_EQ(raw.status, 0) << raw.err;
        const testfiles::Bytes mixed = ReadPng(half).pixels;
        EXPECT_TRUE(ReadPng(batch / "in.png").pixels == mixed) << "effect " << index;
        EXPECT_TRUE(raw.out == AsString(mixed)) << "effect " << index;
        // Without this check the comparisons above would also pass if 0.5 were treated as 0 or as
        // 1 in all three modes.
        EXPECT_FALSE(mixed == picture.pixels || mixed == ReadPng(full).pixels) << "effect " << index;
    }
}

// Film Gain's patterns repeat every 2^22 seeds and Splash's every 2^19, so a step that is a
// multiple of the period repeats one pattern on every frame: velfx warns and renders anyway.
TEST_F(VelfxTest, ASeedStepOfWholePeriodsWarnsAndRenders)
{
    // 1572864 is 3 * 524288, so it warns for Splash. 524288 is a whole period for Splash but an
    // eighth of Film Gain's, so there it stays silent, as it does for Solarize. A step of 0 also
    // repeats the pattern, yet is expected to give no warning.
    const struct {
        const char* effect;
        int index;
        unsigned step;
        bool warns;
    } cases[] = {
        {"film-gain", 0, 4194304u, true},   {"film-gain", 0, 3221225472u, true},  // 768 periods
        {"film-gain", 0, 524288u, false},   {"film-gain", 0, 0u, false},
        {"splash", 2, 524288u, true},       {"splash", 2, 1572864u, true},
        {"splash", 2, 262144u, false},      {"splash", 2, 1u, false},
        {"solarize", 1, 524288u, false},
    };
    std::vector<Picture> frames;
    std::string input;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(RandomPicture(16, 9, 40 + i));
        input += AsString(frames.back().pixels);
    }
    for (const auto& c : cases) {
        const std::string what = std::string(c.effect) + " --seed-step " + std::to_string(c.step);
        std::string expected;
        // The sum may wrap past 2^32, as it does with step 3221225472 on frame 2. Both periods are
        // powers of two that divide 2^32, so wrapping does not change the place in the pattern.
        for (int i = 0; i < 3; ++i)
            expected +=
                AsString(RenderPicture(module, c.index, frames[i], 5u + unsigned(i) * c.step));
        const ProgramResult result = Velfx({"apply", c.effect, "--raw", "16x9", "--seed", "5",
                                            "--seed-step", std::to_string(c.step)},
                                           input);
        EXPECT_EQ(result.status, 0) << what << ": " << result.err;
        EXPECT_TRUE(result.out == expected) << what;
        // The warning must open stderr and name the step as given, while the status stays 0 and
        // stdout holds nothing but pixels.
        if (c.warns)
            EXPECT_EQ(result.err.rfind("velfx: warning: --seed-step " + std::to_string(c.step), 0), 0u)
                << what << ": " << result.err;
        else
            EXPECT_EQ(result.err, "") << what;
    }
    // The help text has to state both periods, so that users can tell which steps to avoid.
    const ProgramResult help = Velfx({"--help"});
    for (const char* period : {"4194304", "524288"})
        EXPECT_NE(help.out.find(period), std::string::npos) << period;
}

TEST_F(VelfxTest, RawStreamEndingInsideAFrameKeepsTheWholeFrames)
{
    const int index = creatable.front();
    const Picture first = RandomPicture(4, 2, 1), second = RandomPicture(4, 2, 2);
    // A 4x2 frame is 4 * 2 * 4 = 32 bytes. Two whole frames are followed by 5 stray bytes, and as
    // frames count from 0 the incomplete one is frame 2.
    const std::string whole = AsString(first.pixels) + AsString(second.pixels);
    const std::string expected = AsString(RenderPicture(module, index, first, 10)) +
                                 AsString(RenderPicture(module, index, second, 11));
    for (const char* threads : {"1", "3"}) {
        const ProgramResult result = Velfx(
            {"apply", std::to_string(index), "--raw", "4x2", "--seed", "10", "--threads", threads},
            whole + "12345");
        ExpectOneLineError(result, 1, "stdin ends inside frame 2 (5 of 32 bytes)", threads);
        // The two complete frames must still come out although the status is 1, also when several
        // workers are rendering at the moment the input ends.
        EXPECT_TRUE(result.out == expected) << threads;
    }
    // A stream of no bytes ends on a frame boundary, so it counts as zero frames and succeeds with
    // empty output.
    const ProgramResult empty = Velfx({"apply", std::to_string(index), "--raw", "4x2"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
}

TEST_F(VelfxTest, PngRoundTripKeepsAlphaAndFindsTheFormatByContent)
{
    Picture picture = RandomPicture(37, 11, 3);
    // Named .jpg on purpose: the content decides how it is read.
    WritePng(dir / "in.jpg", picture);
    for (int index : creatable) {
        // The upper-case extension shows that the output format is chosen from the name without
        // regard to case.
        const fs::path out = dir / ("out" + std::to_string(index) + ".PNG");
        const ProgramResult result =
            Velfx({"apply", std::to_string(index), (dir / "in.jpg").string(), out.string(),
                   "--seed", "9"});
        ASSERT_EQ(result.status, 0) << result.err;
        // Read back and compared exactly, alpha included: PNG is lossless, so any difference comes
        // from velfx's own reading, rendering or writing.
        const Picture written = ReadPng(out);
        EXPECT_EQ(written.width, 37);
        EXPECT_EQ(written.height, 11);
        EXPECT_TRUE(written.pixels == RenderPicture(module, index, picture, 9))
            << "effect " << index;
    }
}

// The compression level zlib wrote a PNG with, as the stream's header records it (FLEVEL: 0
// for levels 0 and 1, 1 for 2-5, 2 for 6, 3 for 7-9); -1 when the file has no image data.
int PngZlibLevelClass(const std::string& png)
{
    // Starts after the 8-byte PNG signature. A chunk is 4 bytes of length, 4 of type, its data and
    // 4 of checksum, so 12 bytes is the smallest a chunk can be.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // Going through unsigned char keeps bytes of 128 and more from turning negative and
        // spoiling the shifts below.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
        const std::size_t length = (std::size_t{byte(at)} << 24) | (byte(at + 1) << 16) |
                                   (byte(at + 2) << 8) | byte(at + 3);
        // The data starts at at + 8 with the two header bytes of the zlib stream, and the top two
        // bits of the second are the level class. For the common header 78 9C, 9C >> 6 gives 2,
        // which is level 6.
        if (png.compare(at + 4, 4, "IDAT") == 0 && length >= 2)
            return byte(at + 9) >> 6;
        // Length counts the data alone. The 13-byte IHDR chunk at offset 8 therefore leads to 8 +
        // 12 + 13 = 33.
        at += 12 + length;
    }
    return -1;
}

// The setting reaches zlib, and no setting changes a pixel.
TEST_F(VelfxTest, PngCompressionChangesTheFileNotThePixels)
{
    const int index = creatable.front();
    // A smooth picture compresses well, which the size comparison at the end relies on; random
    // pixels would hardly shrink at any level.
    Picture picture = GradientPicture(301, 67);
    WritePng(dir / "in.png", picture);
    const Bytes expected = RenderPicture(module, index, picture, 5);
    // The default must land in class 0, which levels 0 and 1 share, so this table alone does not
    // tell those two apart.
    const struct {
        const char* setting;  // null: the default
        int levelClass;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"1", 0}, {"4", 1}, {"6", 2}, {"9", 3}};
    std::size_t stored = 0, smallest = 0;
    for (const auto& c : cases) {
        const std::string name = c.setting ? c.setting : "default";
        const fs::path out = dir / ("out-" + name + ".png");
        std::vector<std::string> args = {"apply", std::to_string(index),
                                         (dir / "in.png").string(), out.string(), "--seed", "5"};
        // For the null setting the option is left out altogether, so that run shows velfx's own
        // default.
        if (c.setting) {
            args.push_back("--png-compression");
            args.push_back(c.setting);
        }
        const ProgramResult result = Velfx(args);
        ASSERT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_TRUE(ReadPng(out).pixels == expected) << name;
        const std::string file = ReadFile(out);
        EXPECT_EQ(PngZlibLevelClass(file), c.levelClass) << name;
        if (name == "0")
            stored = file.size();
        if (name == "9")
            smallest = file.size();
    }
    // Level 0 stores every byte of every row, so its file holds more than the pixels.
    EXPECT_GT(stored, expected.size());
    // The header bits only name a level; the smaller file shows that the compression was really
    // done.
    EXPECT_LT(smallest, stored);
}

TEST_F(VelfxTest, JpegInAndOut)
{
    const int index = creatable.front();
    const Picture picture = GradientPicture(64, 48);
    WriteJpeg(dir / "in.jpeg", picture);
    // JPEG has already changed the gradient, so the expected render starts from the decoded file
    // and not from the picture that was encoded.
    const Picture decoded = ReadJpeg(dir / "in.jpeg");
    const Bytes expected = RenderPicture(module, index, decoded, 0);

    // JPEG in, PNG out: exact, against the same decoder's pixels, alpha opaque.
    ProgramResult result = Velfx({"apply", std::to_string(index), (dir / "in.jpeg").string(),
                                  (dir / "out.png").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ReadPng(dir / "out.png").pixels == expected);

    // JPEG out: lossy, so close rather than equal.
    result = Velfx({"apply", std::to_string(index), (dir / "in.jpeg").string(),
                    (dir / "out.JPG").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const Picture written = ReadJpeg(dir / "out.JPG");
    // The loop below indexes both arrays up to the expected size, so a difference in size has to
    // stop the test first.
    ASSERT_EQ(written.pixels.size(), expected.size());
    double total = 0;
    // Sums the absolute difference of each byte, alpha included, and the limit below is a mean of
    // 3 levels out of 255. Single pixels may be further off, as JPEG loses detail at sharp edges.
    for (std::size_t i = 0; i < expected.size(); ++i)
        total += std::abs(int(written.pixels[i]) - int(expected[i]));
    EXPECT_LT(total / expected.size(), 3.0);
}

TEST_F(VelfxTest, ErrorsAreOneLineWithTheRightStatus)
{
    Picture picture = RandomPicture(4, 4, 1);
    WritePng(dir / "good.png", picture);
    const std::string good = (dir / "good.png").string();
    const std::string png = ReadFile(good);
    // Half of a file still begins with a valid signature, so it is recognised as a PNG and fails
    // later, while decoding. The JPEG below is cut the same way.
    WriteFile(dir / "damaged.png", png.substr(0, png.size() / 2));
    WriteJpeg(dir / "good.jpg", GradientPicture(32, 32));
    const std::string jpeg = ReadFile(dir / "good.jpg");
    WriteFile(dir / "damaged.jpg", jpeg.substr(0, jpeg.size() / 2));
    WriteFile(dir / "notes.txt", "not a picture\n");
    const std::string d = dir.string() + "/";

    // In this table status 2 stands for a command line that cannot be accepted, and status 1 for a
    // request that was understood but failed on a module or a file. Limits are tried just past
    // their end: seed 4294967296 is 2^32, one more than 32 bits hold, and compression 10 is one
    // above 9. A value such as -1 must be taken as the option's value and quoted in the message,
    // not read as another option.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    } cases[] = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"list", "--frob"}, 2, "unknown option '--frob'"},
        {{"list", "extra"}, 2, "unexpected operand 'extra'"},
        {{"apply", "1", good}, 2, "missing operand"},
        {{"apply", "1", good, d + "out.png", "--threads", "2"}, 2, "--threads"},
        // Where each option belongs, and options that take no value.
        {{"list", "--seed", "1"}, 2,
         "--seed, --amount, --seed-step, --first-frame, --frames, --manifest, --threads, --raw, "
         "--format, --out-dir and --png-compression belong to apply, not list"},
        {{"apply", "1", good, d + "out", "--format", "gif"}, 2, "--format wants png or jpeg, not 'gif'"},
        {{"apply", "1", "--raw", "4x4", "--format", "png", good}, 2,
         "--format applies to one image only (apply EFFECT INPUT OUTPUT); raw streams have no format"},
        {{"apply", "1", "--out-dir", d, "--format", "png", good}, 2, "--format applies to one image only"},
        {{"apply", "1", good, d + "out"}, 2, "name it .png, .jpg or .jpeg, or give --format png|jpeg"},
        {{"demo", "--raw", "4x4"}, 2, "belong to apply, not demo"},
        {{"apply", "1", good, d + "out.png", "--first-frame", "3"}, 2,
         "--first-frame applies to raw streams only"},
        {{"apply", "1", good, d + "out.png", "--frames", "0:1", "--seed-step", "2"}, 2,
         "--frames applies to raw streams only"},
        {{"apply", "1", "--raw", "4x4", "--out-dir", d}, 2, "--out-dir renders image files"},
        {{"apply", "1", "--raw", "4x4", "--png-compression", "9"}, 2,
         "--png-compression applies to image files, not raw streams"},
        {{"apply", "1", good, d + "out.png", "--png-compression", "10"}, 2,
         "--png-compression must be a number from 0 to 9, not '10'"},
        {{"apply", "1", good, d + "out.png", "--png-compression="}, 2, "--png-compression"},
        {{"--help=yes"}, 2, "option --help takes no value"},
        {{"list", "--quiet=1"}, 2, "option --quiet takes no value"},
        {{"--plugin=", "list"}, 2, "--plugin needs a path"},
        {{"apply", "1", good, d + "out.gif"}, 2, "out.gif"},
        {{"apply", "1", "--raw"}, 2, "--raw needs a value"},
        {{"apply", "1", "--raw", "0x4"}, 2, "--raw 0x4: width and height must be 1 or more"},
        {{"apply", "1", "--raw", "4x"}, 2, "'4x'"},
        {{"apply", "1", "--raw", "4x4x4"}, 2, "'4x4x4'"},
        {{"apply", "1", "--raw", "-4x4"}, 2, "'-4x4'"},
        {{"apply", "1", "--raw", "4x4", "--seed", "4294967296"}, 2, "--seed"},
        {{"apply", "1", "--raw", "4x4", "--seed", "-1"}, 2, "'-1'"},
        {{"apply", "1", "--raw", "4x4", "--seed", "0x10"}, 2, "'0x10'"},
        {{"apply", "1", "--raw", "4x4", "--seed=", }, 2, "--seed"},
        {{"apply", "1", "--raw", "4x4", "--seed-step", "abc"}, 2, "--seed-step"},
        {{"apply", "1", "--raw", "4x4", "--threads", "0"}, 2, "--threads"},
        {{"list", "--amount", "0.5"}, 2, "belong to apply, not list"},
        {{"apply", "1", "--raw", "4x4", "--amount", "1.5"}, 2, "--amount must be a fraction"},
        {{"apply", "1", "--raw", "4x4", "--amount", "101%"}, 2, "'101%'"},
        {{"apply", "1", "--raw", "4x4", "--amount", "-0.1"}, 2, "'-0.1'"},
        {{"apply", "1", "--raw", "4x4", "--amount", "1e-1"}, 2, "'1e-1'"},
        {{"apply", "1", "--raw", "4x4", "--amount", "0.5.0"}, 2, "'0.5.0'"},
        {{"apply", "1", "--raw", "4x4", "--amount", "."}, 2, "'.'"},
        {{"apply", "1", "--raw", "4x4", "--amount", "%"}, 2, "'%'"},
        {{"apply", "1", "--raw", "4x4", "--amount="}, 2, "--amount"},
        {{"--plugin", d + "none.eft", "list"}, 1, "No such file"},
        {{"--plugin", d + "notes.txt", "list"}, 1, "cannot load " + d + "notes.txt"},
        {{"--plugin", SIMAGE_PATH, "list"}, 1, "lacks GetEffectCount"},
        {{"apply", "1", d + "missing.png", d + "out.png"}, 1, d + "missing.png"},
        {{"apply", "1", d + "damaged.png", d + "out.png"}, 1, d + "damaged.png"},
        {{"apply", "1", d + "damaged.jpg", d + "out.png"}, 1, d + "damaged.jpg"},
        {{"apply", "1", d + "notes.txt", d + "out.png"}, 1, "neither a PNG nor a JPEG"},
        {{"apply", "1", good, d + "no/such/folder/out.png"}, 1, d + "no/such/folder/out.png"},
        {{"apply", "1", "--raw", "4x4", d + "missing.raw"}, 1, d + "missing.raw"},
    };
    for (const auto& c : cases) {
        // The joined arguments label each failure, since the cases share the same checks.
        std::string what;
        for (const std::string& arg : c.args)
            what += arg + " ";
        const ProgramResult result = Velfx(c.args);
        ExpectOneLineError(result, c.status, c.fragment, what);
        // Nothing may reach stdout on failure, because a program reading from a pipe would take it
        // for pixels or a listing.
        EXPECT_EQ(result.out, "") << what;
    }
    // Many of the cases name out.png as their output and all of them fail, so its absence covers
    // them together.
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// The loader maps a cut module and faults on the first page past its end; velfx must refuse
// it with one line instead of dying of SIGBUS. A module for another machine is refused too.
TEST_F(VelfxTest, ADamagedModuleIsRefusedBeforeItIsLoaded)
{
    const std::string whole = ReadFile(fs::path(BUILD_DIR) / "bin" / "velEffect.eft");
    // The longest fixed cut below is 20000 bytes, which must be shorter than the whole module to
    // count as truncated.
    ASSERT_GT(whole.size(), 20000u);
    std::string otherMachine = whole;
    // In an ELF header the two-byte e_machine field is at offset 18. XOR with a nonzero value
    // always changes the byte, whatever machine the module was built for.
    otherMachine[18] = static_cast<char>(otherMachine[18] ^ 0x7F);  // e_machine, low byte

    // 40 bytes are fewer than the 64 of a 64-bit ELF header, so that file is not even recognised
    // as ELF. From 1000 bytes on the header is complete and the missing end must be noticed, down
    // to a single lost byte.
    const struct {
        std::string name;
        std::string bytes;
        std::string fragment;
    } cases[] = {
        {"empty.eft", "", "not an ELF file"},
        {"header.eft", whole.substr(0, 40), "not an ELF file"},
        {"cut1000.eft", whole.substr(0, 1000), "truncated"},
        {"cut5000.eft", whole.substr(0, 5000), "truncated"},
        {"cut20000.eft", whole.substr(0, 20000), "truncated"},
        {"lastbyte.eft", whole.substr(0, whole.size() - 1), "truncated"},
        {"other.eft", otherMachine, "built for another machine"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        const std::string path = (dir / c.name).string();
        ExpectOneLineError(Velfx({"--plugin", path, "list"}), 1,
                           "cannot load " + path + ": " + c.fragment, c.name);
    }
    fs::create_directories(dir / "folder.eft");
    ExpectOneLineError(Velfx({"--plugin", (dir / "folder.eft").string(), "list"}), 1,
                       "not a regular file", "a folder");
    // A FIFO nobody writes to is looked at without waiting for a writer.
    ASSERT_EQ(mkfifo((dir / "fifo.eft").c_str(), 0600), 0);
    // If velfx waited for a writer, timeout would stop it after 20 seconds and exit with 124, so a
    // hang shows up as a wrong status instead of blocking the test run. Otherwise timeout passes
    // on velfx's own status.
    ExpectOneLineError(RunProgram("/usr/bin/timeout", {"20", VELFX_PATH, "--plugin", (dir / "fifo.eft").string(), "list"}),
                       1, "not a regular file", "a FIFO");
}

TEST_F(VelfxTest, AFailedApplyLeavesTheOutputAsItWas)
{
    const std::string index = std::to_string(creatable.front());
    Picture picture = RandomPicture(4, 4, 1);
    WritePng(dir / "good.png", picture);
    // 40 bytes hold the signature and the complete IHDR chunk, 33 bytes together, and then a few
    // bytes of the next chunk. The size can be read and the failure comes afterwards.
    WriteFile(dir / "damaged.png", ReadFile(dir / "good.png").substr(0, 40));
    WriteFile(dir / "out.png", "old");
    // A folder where the output should go: everything is written, and the final rename fails.
    fs::create_directories(dir / "taken.png" / "inside");
    // Lists everything below the folder. The names are sorted because directory iteration has no
    // fixed order, and two listings could otherwise differ without any change on disk.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken after all the inputs are in place and before the first run, so any further entry was
    // left by velfx.
    const std::vector<std::string> before = listing();

    ProgramResult result = Velfx({"apply", index, (dir / "damaged.png").string(),
                                  (dir / "out.png").string()});
    EXPECT_EQ(result.status, 1) << result.err;
    result = Velfx({"apply", index, (dir / "good.png").string(), (dir / "taken.png").string()});
    ExpectOneLineError(result, 1, "taken.png", "rename onto a folder");

    // The first run named this file as its output and failed, so the old content must still be
    // there, neither emptied nor partly overwritten.
    EXPECT_EQ(ReadFile(dir / "out.png"), "old");
    EXPECT_EQ(listing(), before) << "no temporary file left behind";
}

TEST_F(VelfxTest, DemoWritesTheCardEachEffectAndAContactSheet)
{
    // Without an operand the demo writes to velfx-demo under the working folder, so the run is
    // started inside the temporary folder.
    const ProgramResult result = Velfx({"demo"}, "", dir.string());
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path out = dir / "velfx-demo";
    const Picture card = ReadPng(out / "card.png");
    ASSERT_GT(card.width, 0);
    std::size_t opaque = 0, clear = 0;
    // Starts at 3 and steps by 4 to visit the alpha byte of each pixel. The card needs both fully
    // opaque and fully clear pixels for the demo to show how effects treat alpha.
    for (std::size_t i = 3; i < card.pixels.size(); i += 4) {
        opaque += card.pixels[i] == 255;
        clear += card.pixels[i] == 0;
    }
    EXPECT_GT(opaque, 0u);
    EXPECT_GT(clear, 0u) << "the card shows some alpha";

    std::size_t effectFiles = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (name == "card.png" || name == "contact-sheet.png")
            continue;
        ++effectFiles;
        // Effect files have names that begin with the index, and atoi stops at the first character
        // that is not a digit.
        const int index = std::atoi(name.c_str());
        ASSERT_TRUE(CanCreate(index)) << name;
        // The card is read back from its PNG and rendered here with seed 0, so each file must be
        // the effect applied to exactly the card that was saved.
        EXPECT_TRUE(ReadPng(entry.path()).pixels == RenderPicture(module, index, card, 0)) << name;
        EXPECT_NE(result.out.find(name), std::string::npos) << "listed: " << name;
    }
    // The loop shows that each file found belongs to an effect that can be created; the count
    // shows that none of those effects is missing.
    EXPECT_EQ(effectFiles, creatable.size());

    // The card and every effect side by side, one margin apart, their names below them: the
    // card's opaque pixels show unchanged.
    const Picture sheet = ReadPng(out / "contact-sheet.png");
    const long tiles = long(creatable.size() + 1);
    // Solves width = tiles * card + (tiles + 1) * margin for the margin. With 4 tiles of 100 in a
    // sheet of 450, that is (450 - 400) / 5 = 10.
    const long margin = (sheet.width - tiles * card.width) / (tiles + 1);
    EXPECT_GT(margin, 0);
    // The division above rounds down, so this confirms that it came out even and the margins fill
    // the width exactly. The height must exceed the card and two margins, which leaves room for
    // the names.
    EXPECT_EQ(sheet.width, margin + tiles * (card.width + margin));
    EXPECT_GT(sheet.height, card.height + 2 * margin);
    // Checks a sparse grid of every seventh row and fifth column, which is enough to catch a tile
    // that is shifted or scaled.
    for (long y = 0; y < card.height; y += 7)
        for (long x = 0; x < card.width; x += 5) {
            const unsigned char* c = &card.pixels[4 * (y * card.width + x)];
            // The card is the first tile, so its top left corner sits one margin in and one margin
            // down on the sheet.
            const unsigned char* s = &sheet.pixels[4 * ((y + margin) * sheet.width + x + margin)];
            if (c[3] == 255) {
                ASSERT_EQ(std::memcmp(c, s, 4), 0) << x << "," << y;
            }
        }

    // The target folder is two levels deep and neither level exists yet, so velfx has to create
    // both. With --quiet the files are still written, but stdout stays empty.
    const ProgramResult quiet = Velfx({"demo", "--quiet", "nested/folder"}, "", dir.string());
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_TRUE(fs::exists(dir / "nested/folder/contact-sheet.png"));
}

TEST_F(VelfxTest, HelpAndVersion)
{
    ProgramResult result = Velfx({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("velfx apply EFFECT --raw WxH"), std::string::npos);
    result = Velfx({"--version"});
    EXPECT_EQ(result.status, 0);
    // VEL_VERSION is a string literal joined to its neighbours at compile time, so the test
    // follows the version set in the build.
    EXPECT_EQ(result.out, "velfx " VEL_VERSION "\n");
}

TEST_F(VelfxTest, AnInstalledCopyRunsFromAnyFolder)
{
    const fs::path prefix = dir / "prefix";
    // Installs from the finished build tree into a private prefix, so nothing outside the
    // temporary folder is touched.
    const ProgramResult install =
        RunProgram(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    fs::create_directories(dir / "elsewhere");

    // Neither --plugin nor a module in the working folder helps here, so the installed velfx has
    // to find its module by itself.
    const ProgramResult result =
        RunProgram((prefix / "bin" / "velfx").string(), {"list"}, "", (dir / "elsewhere").string());
    EXPECT_EQ(result.status, 0) << result.err;
    // The installed copy must give the same listing as the one in the build tree, which shows that
    // it loaded a working module and did not merely start.
    EXPECT_EQ(result.out, Velfx({"list"}).out);
}

}  // namespace
