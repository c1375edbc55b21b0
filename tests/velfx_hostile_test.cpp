// velfx given what careless users and attackers give it: files that lie about their size,
// outputs that are also inputs, full disks, signals, links, terminals and odd names. Each
// case checks the sound outcome: one clear line, the right status, no lost data, no
// leftovers, memory bounded by the data.
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "PngFiles.h"
#include "RunProgram.h"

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

#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

// Under a sanitizer velfx's peak memory includes the sanitizer's own (shadow memory for each
// allocation, state for each thread), so the memory bounds are checked in plain builds only.
#if defined(VEL_SANITIZED)
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

// ThreadSanitizer delivers signals itself, once the thread a signal reaches calls into it. Now
// and then on two loaded cores (twice in one run's twelve signalled batches, then once in a few
// hundred) one was never delivered, and the batch ran to its end. Under it a signal that has
// not ended velfx is sent again; in every other build the first one must.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResendSignals = true;
#else
constexpr bool kResendSignals = false;
#endif

using namespace testfiles;

// An RGBA PNG written through libpng's full interface, to choose bit depth and gAMA.
std::string EncodePng(long width, long height, const Bytes& rgba, int depth, bool gama)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
        },
        [](png_structp) {});
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (gama)
        png_set_gAMA_fixed(png, info, 45455);  // the 1/2.2 of sRGB
    png_write_info(png, info);
    const std::size_t sample = depth / 8;
    Bytes row(static_cast<std::size_t>(4 * width) * sample);
    for (long y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(4 * width); ++i) {
            const unsigned char v = rgba[static_cast<std::size_t>(4 * width * y) + i];
            for (std::size_t b = 0; b < sample; ++b)
                row[i * sample + b] = v;  // 16 bits: v * 257, the same value
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes DecodePng(const std::string& bytes, long& width, long& height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Bytes pixels;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        ADD_FAILURE() << image.message;
        return pixels;
    }
    image.format = PNG_FORMAT_RGBA;
    width = image.width;
    height = image.height;
    pixels.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    return pixels;
}

// An 8-bit RGBA PNG of any size libpng's full interface reads once its own limits are lifted.
Bytes DecodeWidePng(const std::string& bytes, long& width, long& height)
{
    struct Source {
        const std::string& bytes;
        std::size_t at;
    } source{bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes pixels;
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed";
        png_destroy_read_struct(&png, &info, nullptr);
        return Bytes();
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
        Source& from = *static_cast<Source*>(png_get_io_ptr(p));
        if (from.at + length > from.bytes.size())
            png_error(p, "short");
        std::memcpy(data, from.bytes.data() + from.at, length);
        from.at += length;
    });
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    width = static_cast<long>(png_get_image_width(png, info));
    height = static_cast<long>(png_get_image_height(png, info));
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(png_get_bit_depth(png, info), 8);
    pixels.resize(static_cast<std::size_t>(4 * width * height));
    for (long y = 0; y < height; ++y)
        png_read_row(png, pixels.data() + static_cast<std::size_t>(4 * width * y), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

std::string EncodeJpeg(long width, long height)
{
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    const std::string noise = RandomBytes(static_cast<std::size_t>(3 * width), 4);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(const_cast<char*>(noise.data()))};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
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
    std::string jpeg = EncodeJpeg(64, 64);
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

// A child whose standard streams the test sets up itself: for inputs that stay open, a
// terminal, or a look at the memory it used.
struct Child {
    pid_t pid = -1;
    int status = -1;     // exit status, or 128 + signal number
    long peakKb = 0;     // the child's largest resident size
    bool finished = false;
};

Child Spawn(const std::vector<std::string>& args, int in, int out, const fs::path& err)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(errFd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// Waits up to `limit`; a child still running then is killed and reported unfinished. With
// `resend`, that signal goes to the child again every half second while it runs.
void Wait(Child& child, std::chrono::seconds limit, int resend = 0)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + limit;
    auto next = start + std::chrono::milliseconds(500);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(child.pid, &status, WNOHANG, &usage);
        if (done == child.pid) {
            child.finished = true;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now > end) {
            kill(child.pid, SIGKILL);
            wait4(child.pid, &status, 0, &usage);
            break;
        }
        if (resend != 0 && now > next) {
            kill(child.pid, resend);
            next = now + std::chrono::milliseconds(500);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child.peakKb = usage.ru_maxrss;
}

class VelfxHostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeTempFolder("velfx-hostile");
        ASSERT_FALSE(dir.empty());
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { fs::remove_all(dir); }

    static ProgramResult Velfx(const std::vector<std::string>& args,
                               const std::string& input = std::string())
    {
        return RunProgram(VELFX_PATH, args, input);
    }
    // Through the shell, for redirections and limits.
    static ProgramResult Shell(const std::string& script)
    {
        return RunProgram("/bin/sh", {"-c", script});
    }

    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    LoadedModule module;
    fs::path dir;
};

void ExpectOneLineError(const std::string& err, const std::string& fragment,
                        const std::string& what)
{
    EXPECT_EQ(err.rfind("velfx: ", 0), 0u) << what << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << what << ": " << err;
    EXPECT_NE(err.find(fragment), std::string::npos)
        << what << ": expected '" << fragment << "' in: " << err;
}

// Tests that make device nodes, mounts or namespaces need root, which CI has; elsewhere they
// skip, and under CI=true they fail, so that CI can never pass by skipping.
#define REQUIRE_ROOT(what)                                                          \
    if (geteuid() != 0) {                                                           \
        if (OnCi())                                                                 \
            FAIL() << what << " needs root (CI=true)";                              \
        GTEST_SKIP() << what << " needs root; run as root to test it";              \
    }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The hidden names velfx builds outputs under, anywhere below `folder`.
std::vector<std::string> HiddenFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".velfx-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

// `count` images in `folder`, p0000.png on, hard links of one small PNG.
std::vector<std::string> ManyImages(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    Picture picture = RandomPicture(48, 48, 3);
    WritePng(folder / "first.png", picture);
    std::vector<std::string> images;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%04d.png", i);
        fs::create_hard_link(folder / "first.png", folder / name);
        images.push_back((folder / name).string());
    }
    fs::remove(folder / "first.png");
    return images;
}

// A batch of `images` into `out`, ended by `signal` 100 ms after it starts.
Child SignalledBatch(const std::vector<std::string>& images, const fs::path& out, int signal,
                     const fs::path& err)
{
    std::vector<std::string> args = {VELFX_PATH, "apply", "solarize", "--threads", "8",
                                     "--out-dir", out.string()};
    args.insert(args.end(), images.begin(), images.end());
    const int in = open("/dev/null", O_RDONLY);
    const int devnull = open("/dev/null", O_WRONLY);
    Child child = Spawn(args, in, devnull, err);
    close(in);
    close(devnull);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child.pid, signal);
    Wait(child, std::chrono::seconds(60), kResendSignals ? signal : 0);
    return child;
}

// A raw run into `output` (holding "old" before) fed ten frames through a pipe that stays
// open, ended by `signal` once `ready` returns.
Child SignalledRawRun(const fs::path& output, const fs::path& err, int signal,
                      const std::function<void()>& ready)
{
    WriteFile(output, "old");
    int feed[2];
    if (pipe(feed) != 0)
        return Child();
    const int out = open("/dev/null", O_WRONLY);
    Child child = Spawn({VELFX_PATH, "apply", "1", "--raw", "4x4", "-", output.string()}, feed[0],
                        out, err);
    close(feed[0]);
    close(out);
    const std::string frames = RandomBytes(64 * 10, 6);
    EXPECT_EQ(write(feed[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    ready();
    kill(child.pid, signal);
    Wait(child, std::chrono::seconds(20));
    close(feed[1]);
    return child;
}

// A FUSE mount of a folder of the test's own (bindfs), where the system has no nameless
// files, so velfx falls back to hidden names held for the whole write. bindfs runs in the
// foreground as the test's child and is unmounted and stopped by its pid.
class BindMount {
public:
    BindMount(const fs::path& source, const fs::path& mountPoint) : m_point(mountPoint)
    {
        fs::create_directories(source);
        fs::create_directories(mountPoint);
        m_pid = fork();
        if (m_pid == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("bindfs", "bindfs", "-f", source.c_str(), mountPoint.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int wait = 0; wait < 100 && !Mounted(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~BindMount()
    {
        if (Mounted())
            RunProgram("fusermount3", {"-u", m_point.string()});
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Mounted() const
    {
        std::ifstream mounts("/proc/mounts");
        std::string device, point, rest;
        while (mounts >> device >> point && std::getline(mounts, rest))
            if (point == m_point.string())
                return true;
        return false;
    }

private:
    fs::path m_point;
    pid_t m_pid = -1;
};

// The header alone claims the size: refused at once, naming it and the limit, before any
// pixel memory is taken. Just under the limit, a cut file costs only what it holds.
TEST_F(VelfxHostileTest, HugeClaimsAreRefusedAtTheHeaderAndCutFilesCostWhatTheyHold)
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

// Raw mode takes frame memory as frames arrive; an empty input of huge frames with many
// threads takes almost none, and a frame size past the limit is a usage error.
TEST_F(VelfxHostileTest, RawMemoryFollowsTheFramesThatArrive)
{
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    Child child = Spawn({VELFX_PATH, "apply", "film-gain", "--raw", "3840x2160", "--threads",
                         "256", "-", "-"},
                        in, out, dir / "err.txt");
    close(in);
    close(out);
    Wait(child, std::chrono::seconds(60));
    EXPECT_EQ(child.status, 0) << ReadFile(dir / "err.txt");
    if (kMeasureMemory) {
        EXPECT_LT(child.peakKb, 100 * 1024) << child.peakKb << " kB";
    }

    for (const char* size : {"65536x65536", "23171x23171", "1x536870905"}) {
        const ProgramResult result = Velfx({"apply", "1", "--raw", size, "-", "-"});
        EXPECT_EQ(result.status, 2) << size;
        ExpectOneLineError(result.err, "pixels is more than a frame may have", size);
    }
}

// Reading an image starts with its magic number: an endless or huge input that is neither
// PNG nor JPEG is refused after a few bytes. "-" reads the image from stdin.
TEST_F(VelfxHostileTest, ImagesAreToldByTheirFirstBytesAlsoFromStdin)
{
    const ProgramResult zero = Velfx({"apply", "1", "/dev/zero", (dir / "o.png").string()});
    EXPECT_EQ(zero.status, 1);
    ExpectOneLineError(zero.err, "cannot read /dev/zero: neither a PNG nor a JPEG file", "zero");

    Bytes grey(4 * 8 * 4);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<unsigned char>(i * 7);
    const std::string png = EncodePng(8, 4, grey, 8, false);
    for (const std::string& input : {png, EncodeJpeg(8, 4)}) {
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
    const std::string jpeg = EncodeJpeg(8, 4);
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
TEST_F(VelfxHostileTest, SixteenBitPngsWithoutGammaAreSrgb)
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

// Input and output that are one file are refused before anything is touched, whether named
// twice, reached through a link, or given as stdin and stdout by the shell.
TEST_F(VelfxHostileTest, TheSameFileInAndOutIsRefused)
{
    const std::string frames = RandomBytes(3 * 64, 1);
    WriteFile(dir / "s.raw", frames);
    fs::create_symlink(dir / "s.raw", dir / "link.raw");
    const std::string s = (dir / "s.raw").string();
    const std::string velfx = VELFX_PATH;
    const struct {
        const char* what;
        ProgramResult result;
    } cases[] = {
        {"named twice", Velfx({"apply", "1", "--raw", "4x4", s, s})},
        {"through a link", Velfx({"apply", "1", "--raw", "4x4", s, (dir / "link.raw").string()})},
        {"stdin appended to", Shell("exec '" + velfx + "' apply 1 --raw 4x4 - - < '" + s +
                                    "' >> '" + s + "'")},
        {"stdin rewritten", Shell("exec '" + velfx + "' apply 1 --raw 4x4 - - < '" + s + "' 1<> '" +
                                  s + "'")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, 2) << c.what << ": " << c.result.err;
        ExpectOneLineError(c.result.err, "are the same file", c.what);
        EXPECT_TRUE(ReadFile(dir / "s.raw") == frames) << c.what;
    }
    // The same name for an image is safe: it is read whole before it is replaced.
    WriteFile(dir / "p.png", EncodePng(4, 4, Bytes(64, 200), 8, false));
    EXPECT_EQ(Velfx({"apply", "1", (dir / "p.png").string(), (dir / "p.png").string()}).status, 0);
}

// A failed raw run leaves an existing output file as it was. A file that is no whole number
// of frames is refused before anything is written, with its size and a hint at --raw; a
// stream from a pipe that ends inside a frame still puts its whole frames out, with status 1
// and a message that counts them and gives the same hint.
TEST_F(VelfxHostileTest, AFailedRawRunKeepsTheOldOutput)
{
    const std::string frame0 = RandomBytes(64, 2), frame1 = RandomBytes(64, 3);
    fs::create_directories(dir / "folder");
    const struct {
        const char* what;
        std::string input;  // empty: the folder
        std::string fragment;
        std::string output;  // what out.raw holds afterwards; "old" when untouched
    } cases[] = {
        {"a folder as input", "", "Is a directory", "old"},
        {"a short first frame", frame0.substr(0, 10),
         "in.raw holds 10 bytes, not a whole number of 4x4 frames (64 bytes each): is 4x4 the "
         "frames' size?", "old"},
        {"one whole frame and a piece", frame0 + "abc",
         "in.raw holds 67 bytes, not a whole number of 4x4 frames (64 bytes each): is 4x4 the "
         "frames' size?", "old"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "out.raw", "old");
        WriteFile(dir / "in.raw", c.input);
        const std::string input = c.input.empty() ? (dir / "folder").string() : (dir / "in.raw").string();
        const ProgramResult result =
            Velfx({"apply", "1", "--raw", "4x4", input, (dir / "out.raw").string()});
        EXPECT_EQ(result.status, 1) << c.what;
        ExpectOneLineError(result.err, c.fragment, c.what);
        EXPECT_TRUE(ReadFile(dir / "out.raw") == c.output) << c.what;
    }
    // From a pipe and to one, what was written stays written; no whole frame is said so.
    const ProgramResult piped = Velfx({"apply", "1", "--raw", "4x4"}, frame0.substr(0, 5));
    ExpectOneLineError(piped.err, "there is no whole frame to write (is 4x4 the frames' size?)",
                       "stdout");
    WriteFile(dir / "out.raw", "old");
    const ProgramResult two =
        Velfx({"apply", "1", "--raw", "4x4", "-", (dir / "out.raw").string()}, frame0 + frame1 + "x");
    EXPECT_EQ(two.status, 1);
    ExpectOneLineError(two.err,
                       "stdin ends inside frame 2 (1 of 64 bytes); wrote the 2 whole frames before "
                       "it (is 4x4 the frames' size?)",
                       "from a pipe");
    EXPECT_TRUE(ReadFile(dir / "out.raw") == RenderFrames(module, 1, frame0 + frame1, 4, 4));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"folder", "in.raw", "out.raw"}));
}

// After a write fails, velfx stops at once, though its input is still open and quiet.
TEST_F(VelfxHostileTest, AWriteFailureStopsAtOnce)
{
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Child child = Spawn({VELFX_PATH, "apply", "1", "--raw", "64x64", "-", "-"}, feed[0], full,
                        dir / "err.txt");
    close(feed[0]);
    close(full);
    const std::string frames = RandomBytes(3 * 64 * 64 * 4, 5);
    ASSERT_EQ(write(feed[1], frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    Wait(child, std::chrono::seconds(20));  // the input stays open all the while
    close(feed[1]);
    EXPECT_TRUE(child.finished) << "velfx waited for its input after the write failed";
    EXPECT_EQ(child.status, 1);
    ExpectOneLineError(ReadFile(dir / "err.txt"), "cannot write stdout: No space left on device",
                       "/dev/full");
}

// Killed while its output is unfinished, velfx leaves nothing behind and the old output as
// it was, for INT, TERM and even KILL.
TEST_F(VelfxHostileTest, ASignalLeavesNoTrace)
{
    for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
        const Child child =
            SignalledRawRun(dir / "out.raw", fs::path(dir.string() + ".err"), signal,
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
        EXPECT_EQ(child.status, 128 + signal);
        EXPECT_EQ(ReadFile(dir / "out.raw"), "old") << signal;
        EXPECT_EQ(Listing(), std::vector<std::string>{"out.raw"}) << signal;
    }
    fs::remove(fs::path(dir.string() + ".err"));
}

// Replacing an output keeps what the user set up: a link still points where it did and the
// file behind it gets the content; the permission bits stay. Names up to the system's
// limit work, though the file is built under another name first.
TEST_F(VelfxHostileTest, ReplacingAnOutputKeepsLinksPermissionsAndLongNames)
{
    WriteFile(dir / "in.png", EncodePng(4, 4, Bytes(64, 200), 8, false));
    WriteFile(dir / "in.raw", RandomBytes(64, 7));
    const std::string longName(255 - 4, 'n');
    const struct {
        std::vector<std::string> args;  // without the output
        std::string output;
    } cases[] = {
        {{"apply", "1", (dir / "in.png").string()}, "a.png"},
        {{"apply", "1", "--raw", "4x4", (dir / "in.raw").string()}, "a.raw"},
        {{"apply", "1", (dir / "in.png").string()}, longName + ".png"},
        {{"apply", "1", "--raw", "4x4", (dir / "in.raw").string()}, longName + ".raw"},
    };
    for (const auto& c : cases) {
        fs::create_directories(dir / "real");
        const fs::path target = dir / "real" / c.output;
        WriteFile(target, "old");
        chmod(target.c_str(), 0600);
        fs::create_symlink("real/" + c.output, dir / c.output);
        std::vector<std::string> args = c.args;
        args.push_back((dir / c.output).string());
        const ProgramResult result = Velfx(args);
        EXPECT_EQ(result.status, 0) << c.output << ": " << result.err;
        EXPECT_TRUE(fs::is_symlink(dir / c.output)) << c.output;
        EXPECT_NE(ReadFile(target), "old") << c.output;
        struct stat info;
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.output;
        fs::remove_all(dir / "real");
        fs::remove(dir / c.output);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"in.png", "in.raw"}));
}

// A single file bind-mounted over an output (a container's one-file volume) cannot be renamed
// over: the finished bytes are copied into it, as cp and > would write them, for an image and
// for raw frames, and the file mounted there gets them.
TEST_F(VelfxHostileTest, ABindMountedOutputFileGetsTheBytes)
{
    REQUIRE_ROOT("a bind mount in a mount namespace");
    Picture picture = RandomPicture(4, 4, 20);
    WritePng(dir / "in.png", picture);
    const std::string frames = RandomBytes(64, 21);
    WriteFile(dir / "in.raw", frames);
    ASSERT_EQ(Velfx({"apply", "1", (dir / "in.png").string(), (dir / "ref.png").string()}).status, 0);
    const struct {
        const char* what;
        std::string output;
        std::string args;
        std::string expected;
    } cases[] = {
        {"an image", "out.png", "in.png", ReadFile(dir / "ref.png")},
        {"raw frames", "out.raw", "--raw 4x4 in.raw", RenderFrames(module, 1, frames, 4, 4)},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "volume", "old contents, longer than the new ones will be...........");
        WriteFile(dir / c.output, "old");
        const ProgramResult result =
            Shell("cd " + Quoted(dir) + " && unshare -m sh -c 'mount --bind volume " + c.output +
                  " && exec \"" + std::string(VELFX_PATH) + "\" apply 1 " + c.args + " " + c.output + "'");
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        EXPECT_TRUE(ReadFile(dir / "volume") == c.expected) << c.what;
        EXPECT_EQ(ReadFile(dir / c.output), "old") << c.what << ": the file under the mount";
        EXPECT_TRUE(HiddenFiles(dir).empty()) << c.what;
    }
}

// Errors the system reports while writing name the file and the system's reason; a
// standard output that cannot be written fails even for --help and --version.
TEST_F(VelfxHostileTest, WriteErrorsNameTheFileAndTheReason)
{
    const std::string noise = RandomBytes(4 * 300 * 300, 9);  // too much to fit in the limit
    WriteFile(dir / "in.png", EncodePng(300, 300, Bytes(noise.begin(), noise.end()), 8, false));
    const std::string velfx = VELFX_PATH;
    // A file-size limit stands in for a full disk; ignoring SIGXFSZ turns it into EFBIG.
    const std::string limited = "ulimit -f 8; trap '' XFSZ; exec '" + velfx + "' ";
    const std::string in = "'" + (dir / "in.png").string() + "' ";
    for (const char* name : {"big.png", "big.jpg"}) {
        const std::string out = (dir / name).string();
        const ProgramResult result = Shell(limited + "apply 1 " + in + "'" + out + "'");
        EXPECT_EQ(result.status, 1) << name;
        ExpectOneLineError(result.err, out + ": File too large", name);
        EXPECT_FALSE(fs::exists(out)) << name;
    }
    for (const char* option : {"--help", "--version"}) {
        const ProgramResult result = Shell("exec '" + velfx + "' " + option + " > /dev/full");
        EXPECT_EQ(result.status, 1) << option;
        ExpectOneLineError(result.err, "cannot write stdout: No space left on device", option);
    }
}

// Messages that echo an argument stay one line, with control characters shown, not obeyed.
TEST_F(VelfxHostileTest, EchoedArgumentsAreEscaped)
{
    const struct {
        std::vector<std::string> args;
        std::string fragment;
    } cases[] = {
        {{"apply", "sol\narize", "a.png", "b.png"}, "unknown effect 'sol\\narize'"},
        {{"apply", "1", "--raw", "4x4\x1b[2J"}, "'4x4\\x1B[2J'"},
        {{"frob\r\tnicate"}, "unknown command 'frob\\r\\tnicate'"},
        {{"apply", "1", "--raw", "4x4", "--threads", "257"}, "from 1 to 256, not '257'"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = Velfx(c.args);
        EXPECT_EQ(result.status, 2);
        ExpectOneLineError(result.err, c.fragment, c.fragment);
    }
}

// Raw frames are not sent to a terminal unless the user names stdout as OUTPUT.
TEST_F(VelfxHostileTest, RawOutputToATerminalNeedsToBeAskedFor)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const struct {
        std::vector<std::string> operands;
        int status;
    } cases[] = {{{}, 2}, {{"-"}, 2}, {{"-", "-"}, 0}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {VELFX_PATH, "apply", "1", "--raw", "4x4"};
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        const int in = open("/dev/null", O_RDONLY);
        Child child = Spawn(args, in, terminal, dir / "err.txt");
        close(in);
        Wait(child, std::chrono::seconds(20));
        EXPECT_EQ(child.status, c.status) << c.operands.size() << " operands";
        if (c.status == 2)
            ExpectOneLineError(ReadFile(dir / "err.txt"), "refusing to write raw frames to a terminal",
                               "terminal");
    }
    close(terminal);
    close(master);
}

// Tiny frames travel in batches; the bytes still follow frame by frame, whatever the
// thread count and however the input arrives.
TEST_F(VelfxHostileTest, TinyFramesInBatchesRenderLikeSingleFrames)
{
    const std::string frames = RandomBytes(4 * 70001, 8);  // more than one batch of 1 x 1
    const std::string expected = RenderFrames(module, 0, frames, 1, 1, 5);
    for (const char* threads : {"1", "3", "16"}) {
        const ProgramResult result =
            Velfx({"apply", "film-gain", "--seed", "5", "--raw", "1x1", "--threads", threads}, frames);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(result.out == expected) << threads;
    }
}

// An output that is a FIFO or a device, also through a link, gets the image as it is written
// and stays what it was: one image, a batch and the demo alike.
TEST_F(VelfxHostileTest, PipesAndDevicesGetTheImageAndStayWhatTheyAre)
{
    Picture picture = RandomPicture(8, 8, 11);
    WritePng(dir / "in.png", picture);
    const std::string velfx = VELFX_PATH;
    const struct {
        const char* what;
        std::string fifo;     // made before the run; a reader copies it into got.png
        std::string prepare;  // shell commands, in the test's folder
        std::string command;  // velfx's arguments
    } cases[] = {
        {"a FIFO", "f.png", "", "apply solarize in.png f.png"},
        {"a link to a FIFO", "f.png", "ln -s f.png link.png", "apply solarize in.png link.png"},
        {"a FIFO in --out-dir", "out/in.png", "mkdir out", "apply solarize --out-dir out in.png"},
        {"a FIFO in the demo folder", "demo/card.png", "mkdir demo", "--quiet demo demo"},
    };
    for (const auto& c : cases) {
        const std::string script = "cd " + Quoted(dir) + " && rm -rf out demo link.png got.png && " +
                                   (c.prepare.empty() ? "" : c.prepare + " && ") + "mkfifo " +
                                   c.fifo + " && { timeout 20 cat " + c.fifo +
                                   " > got.png & } && '" + velfx + "' " + c.command +
                                   "; status=$?; wait; exit $status";
        const ProgramResult result = Shell(script);
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        struct stat info;
        ASSERT_EQ(lstat((dir / c.fifo).c_str(), &info), 0) << c.what;
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.what << ": replaced by another file";
        EXPECT_EQ(ReadPng(dir / "got.png").width, c.fifo == "demo/card.png" ? 640 : 8) << c.what;
        fs::remove(dir / c.fifo);
    }

    // A device node reached through a link, on a tmpfs of a mount namespace of its own.
    REQUIRE_ROOT("a device node made with mknod");
    fs::create_directories(dir / "dev");
    fs::create_directories(dir / "o");
    fs::create_symlink("dev/null", dir / "out.png");
    fs::create_symlink("../dev/null", dir / "o" / "in.png");
    const ProgramResult device = Shell(
        "unshare -m sh -c \"mount -t tmpfs tmpfs " + Quoted(dir / "dev") + " && mknod -m 666 " +
        Quoted(dir / "dev" / "null") + " c 1 3 && '" + velfx + "' apply solarize " +
        Quoted(dir / "in.png") + " " + Quoted(dir / "out.png") + " && '" + velfx +
        "' apply solarize --out-dir " + Quoted(dir / "o") + " " + Quoted(dir / "in.png") +
        " && test -c " + Quoted(dir / "dev" / "null") + "\"");
    EXPECT_EQ(device.status, 0) << "the device was replaced, or: " << device.err;
}

// fs.protected_symlinks turned on for as long as the object lives, and put back as it was
// after, also when the test fails.
class ProtectedSymlinks {
public:
    ProtectedSymlinks() : m_old(ReadFile(kSetting))
    {
        std::ofstream(kSetting) << "1\n";
        m_on = ReadFile(kSetting) == "1\n";
    }
    ~ProtectedSymlinks()
    {
        if (!m_old.empty())
            std::ofstream(kSetting) << m_old;
    }
    bool On() const { return m_on; }

private:
    static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
    std::string m_old;
    bool m_on = false;
};

// A link another user planted in a sticky, world-writable folder is not followed for root:
// velfx is refused as the shell's `>` is, and the file it leads to stays as it was, for one
// image, raw frames, a batch, the demo, and a link to a device alike.
TEST_F(VelfxHostileTest, APlantedLinkIsRefusedAsTheShellsRedirectionIs)
{
    REQUIRE_ROOT("planting a link as another user");
    const ProtectedSymlinks setting;
    if (!setting.On()) {
        if (OnCi())
            FAIL() << "cannot turn fs.protected_symlinks on (CI=true)";
        GTEST_SKIP() << "cannot turn fs.protected_symlinks on";
    }
    Picture picture = RandomPicture(4, 4, 16);
    WritePng(dir / "in.png", picture);
    WriteFile(dir / "in.raw", RandomBytes(64, 17));
    chmod(dir.c_str(), 0755);
    const std::string velfx = VELFX_PATH;
    const std::string plant = "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s ";
    const struct {
        const char* what;
        std::string link;  // in the sticky folder share/
        std::string target;
        std::string args;
    } cases[] = {
        {"one image", "out.png", "victim", "apply solarize in.png share/out.png"},
        {"raw frames", "out.raw", "victim", "apply solarize --raw 4x4 in.raw share/out.raw"},
        {"a batch", "in.png", "victim", "apply solarize --out-dir share in.png"},
        {"the demo", "card.png", "victim", "--quiet demo share"},
        {"a link to a device", "out.png", "/dev/full", "apply solarize in.png share/out.png"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "share");
        fs::create_directories(dir / "share");
        chmod((dir / "share").c_str(), 01777);
        WriteFile(dir / "victim", "secret");
        const std::string target = c.target[0] == '/' ? c.target : (dir / c.target).string();
        const ProgramResult result =
            Shell("cd " + Quoted(dir) + " && " + plant + Quoted(target) + " share/" + c.link +
                  " && { ! (echo x > share/" + c.link + ") 2>/dev/null || exit 99; } && '" +
                  velfx + "' " + c.args);
        ASSERT_NE(result.status, 99) << c.what << ": the shell itself was let through";
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        // A batch adds its count of failed images on a second line.
        EXPECT_EQ(result.err.rfind("velfx: cannot write share/" + c.link + ": Permission denied\n", 0), 0u)
            << c.what << ": " << result.err;
        EXPECT_EQ(ReadFile(dir / "victim"), "secret") << c.what;
        struct stat info;
        EXPECT_EQ(lstat((dir / "share" / c.link).c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.what;
        EXPECT_TRUE(HiddenFiles(dir).empty()) << c.what;
    }
}

// An output that names the caller's own descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// or a link to one) is written through it, from where it stands: what the shell wrote
// before and after stays, >> appends, and a descriptor whose file has no name gets the
// bytes without a stray file appearing.
TEST_F(VelfxHostileTest, AnOutputNamingTheCallersDescriptorIsWrittenThroughIt)
{
    const std::string frames = RandomBytes(64, 18);
    WriteFile(dir / "s.raw", frames);
    const std::string rendered = RenderFrames(module, 1, frames, 4, 4);
    Picture picture = RandomPicture(4, 4, 19);
    WritePng(dir / "in.png", picture);
    const std::string velfx = "'" + std::string(VELFX_PATH) + "' apply 1 ";
    ASSERT_EQ(Velfx({"apply", "1", (dir / "in.png").string(), (dir / "ref.png").string()}).status, 0);
    const std::string image = ReadFile(dir / "ref.png");
    const std::string raw = velfx + "--raw 4x4 s.raw ";
    const struct {
        const char* what;
        std::string script;
        std::string expected;  // what got holds afterwards
    } cases[] = {
        {"/dev/stdout between two lines",
         "{ echo header; " + raw + "/dev/stdout; echo trailer; } > got", "header\n" + rendered + "trailer\n"},
        {"/dev/stdout appended to", "echo old > got && " + raw + "/dev/stdout >> got", "old\n" + rendered},
        {"/dev/fd/3", "echo old > got && " + raw + "/dev/fd/3 3>> got", "old\n" + rendered},
        {"/proc/self/fd/1", "{ echo header; " + raw + "/proc/self/fd/1; } > got", "header\n" + rendered},
        {"a link to /dev/stdout", "ln -s /dev/stdout link.raw && { echo header; " + raw + "link.raw; } > got",
         "header\n" + rendered},
        {"a nameless stdout", "exec 3<> gone 4< gone && rm gone && " + raw + "/dev/stdout >&3 && cat <&4 > got",
         rendered},
        {"an image to /dev/stdout", "{ echo header; " + velfx + "in.png /dev/stdout; } > got",
         "header\n" + image},
        {"an image through a link to /dev/stdout, a pipe",
         "ln -s /dev/stdout link.png && " + velfx + "in.png link.png | cat > got", image},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "link.raw");
        fs::remove(dir / "link.png");
        const ProgramResult result = Shell("cd " + Quoted(dir) + " && " + c.script);
        EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
        EXPECT_TRUE(ReadFile(dir / "got") == c.expected) << c.what;
        fs::remove(dir / "got");
        std::vector<std::string> left = Listing();
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [](const std::string& name) { return name.rfind("link.", 0) == 0; }),
                   left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"in.png", "ref.png", "s.raw"})) << c.what;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
}

// A batch ended by a signal leaves no hidden file: every catchable signal that ends the
// process cleans up, without racing the workers still putting outputs in place. Even KILL
// leaves none where outputs are new, as they are linked in under their own names.
TEST_F(VelfxHostileTest, ABatchEndedBySignalLeavesNoHiddenFile)
{
    const std::vector<std::string> images = ManyImages(dir / "in", 2000);
    const struct {
        int signal;
        bool replacing;  // the outputs exist from an earlier run
    } cases[] = {{SIGINT, true},  {SIGTERM, true}, {SIGHUP, true},
                 {SIGUSR1, true}, {SIGALRM, true}, {SIGKILL, false}};
    for (const auto& c : cases) {
        for (int run = 0; run < 2; ++run) {
            fs::remove_all(dir / "out");
            fs::create_directories(dir / "out");
            if (c.replacing)
                for (const std::string& image : images)
                    WriteFile(dir / "out" / fs::path(image).filename(), "old");
            const Child child = SignalledBatch(images, dir / "out", c.signal, dir / "err.txt");
            EXPECT_EQ(child.status, 128 + c.signal) << "signal " << c.signal << ", run " << run;
            const std::vector<std::string> left = HiddenFiles(dir / "out");
            EXPECT_TRUE(left.empty()) << "signal " << c.signal << ", run " << run << ": "
                                      << left.size() << " left, such as " << left.front();
        }
    }
}

// Where the file system has no nameless files (FUSE here; NFS alike), each output is built
// under a hidden name of its own: 256 at once in one folder never run out of names, and a
// signal that ends the process removes them. Only KILL leaves one, as the README says.
TEST_F(VelfxHostileTest, WithoutNamelessFilesHiddenNamesNeverRunOutAndSignalsRemoveThem)
{
    REQUIRE_ROOT("a FUSE mount with bindfs");
    if (FindProgram("bindfs").empty()) {
        if (OnCi())
            FAIL() << "bindfs is not installed (CI=true)";
        GTEST_SKIP() << "bindfs is not installed; this test needs it";
    }
    const fs::path mount = dir / "mnt";
    BindMount bind(dir / "src", mount);
    ASSERT_TRUE(bind.Mounted()) << "bindfs did not mount " << mount;
    const int probe = open(mount.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0)
        close(probe);
    ASSERT_LT(probe, 0) << "this FUSE mount has nameless files; the test needs a mount without";

    std::vector<std::string> args = {"apply", "solarize", "--threads", "256", "--out-dir",
                                     (mount / "out").string()};
    const std::vector<std::string> images = ManyImages(dir / "in", 256);
    args.insert(args.end(), images.begin(), images.end());
    const ProgramResult all = Velfx(args);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(mount / "out"), fs::directory_iterator()), 256);

    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGALRM, SIGKILL}) {
        bool named = false;
        const Child child = SignalledRawRun(mount / "out.raw", dir / "err.txt", signal, [&] {
            for (int wait = 0; wait < 200 && !named; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                named = HiddenFiles(mount).size() == 1;
            }
        });
        EXPECT_TRUE(named) << "the output's hidden name, before signal " << signal;
        EXPECT_EQ(child.status, 128 + signal);
        EXPECT_EQ(ReadFile(mount / "out.raw"), "old") << signal;
        const std::vector<std::string> left = HiddenFiles(mount);
        EXPECT_EQ(left.size(), signal == SIGKILL ? 1u : 0u) << "signal " << signal;
        for (const std::string& name : left)
            fs::remove(name);
    }
    const Child batch = SignalledBatch(ManyImages(dir / "more", 1000), mount / "out", SIGHUP,
                                       dir / "err.txt");
    EXPECT_EQ(batch.status, 128 + SIGHUP);
    EXPECT_TRUE(HiddenFiles(mount).empty()) << HiddenFiles(mount).size() << " left by the batch";
}

// Descriptors 0 to 2 that velfx was started without are held by /dev/null, so no file it
// opens takes their numbers: error lines never land inside an output, and a closed stream
// named as input or output is said to be closed.
TEST_F(VelfxHostileTest, ClosedStandardStreamsAreNotReusedForFiles)
{
    std::string images;
    for (int i = 0; i < 24; ++i) {
        Picture picture = RandomPicture(32, 32, static_cast<unsigned>(i));
        WritePng(dir / ("g" + std::to_string(i) + ".png"), picture);
        WriteFile(dir / ("bad" + std::to_string(i) + ".png"), "not a picture");
        images += " g" + std::to_string(i) + ".png bad" + std::to_string(i) + ".png";
    }
    const std::string velfx = VELFX_PATH;
    for (int run = 0; run < 5; ++run) {
        const ProgramResult result = Shell("cd " + Quoted(dir) + " && exec '" + velfx +
                                           "' apply solarize --out-dir out --threads 8" + images +
                                           " 2>&-");
        EXPECT_EQ(result.status, 1);
        for (int i = 0; i < 24; ++i) {
            const std::string out = ReadFile(dir / "out" / ("g" + std::to_string(i) + ".png"));
            EXPECT_EQ(out.find("velfx:"), std::string::npos) << "run " << run << ", g" << i;
            EXPECT_EQ(ReadPng(dir / "out" / ("g" + std::to_string(i) + ".png")).width, 32);
        }
    }

    WriteFile(dir / "small.raw", std::string(16, 'x'));
    const std::string small = Quoted(dir / "small.raw");
    const struct {
        const char* what;
        std::string script;
        std::string fragment;
    } cases[] = {
        {"stdout closed", "exec '" + velfx + "' apply solarize --raw 2x2 " + small + " - >&-",
         "stdout is not open"},
        {"stdin closed", "exec '" + velfx + "' apply solarize --raw 2x2 - " +
                             Quoted(dir / "o.raw") + " <&-",
         "stdin is not open"},
        {"stdin closed, an image", "exec '" + velfx + "' apply solarize - " +
                                       Quoted(dir / "o.png") + " <&-",
         "cannot read stdin: it is not open"},
    };
    for (const auto& c : cases) {
        const ProgramResult result = Shell(c.script);
        EXPECT_EQ(result.status, 1) << c.what;
        ExpectOneLineError(result.err, c.fragment, c.what);
    }
    EXPECT_FALSE(fs::exists(dir / "o.raw"));
}

// A file the user may not write is not replaced behind its back: refused with the system's
// reason, as opening it for writing would be, and kept. Run as an unprivileged user, as root
// may write anything.
TEST_F(VelfxHostileTest, AWriteProtectedOutputIsRefusedAndKept)
{
    Picture picture = RandomPicture(4, 4, 12);
    WritePng(dir / "in.png", picture);
    WriteFile(dir / "in.raw", RandomBytes(64, 13));
    fs::create_directories(dir / "out");
    std::string runAs;
    std::string velfx = VELFX_PATH;
    if (geteuid() == 0) {
        // The folder is the unprivileged user's to write in; only the file is protected.
        chmod(dir.c_str(), 0777);
        chmod((dir / "out").c_str(), 0777);
        // That user runs a copy of velfx, its libraries and the module from this folder: the
        // build tree may lie where it cannot go (a home or a temporary folder of mode 0700).
        const fs::path bin = fs::path(VELFX_PATH).parent_path();
        const fs::path copy = dir / "bin";
        fs::create_directories(copy);
        for (const char* name : {"velfx", "libSImage.so.0", "libvelOleAut.so.0"})
            fs::copy_file(bin / name, copy / name);
        fs::copy_file(VEL_MODULE_PATH, copy / fs::path(VEL_MODULE_PATH).filename());
        chmod(copy.c_str(), 0755);
        runAs = "LD_LIBRARY_PATH=" + Quoted(copy) +
                " setpriv --reuid=65534 --regid=65534 --clear-groups ";
        velfx = (copy / "velfx").string();
    }
    const struct {
        const char* what;
        std::string args;
        fs::path kept;
    } cases[] = {
        {"one image", "apply solarize " + Quoted(dir / "in.png") + " " + Quoted(dir / "keep.png"),
         dir / "keep.png"},
        {"raw frames", "apply solarize --raw 4x4 " + Quoted(dir / "in.raw") + " " +
                           Quoted(dir / "keep.raw"),
         dir / "keep.raw"},
        {"a batch", "apply solarize --out-dir " + Quoted(dir / "out") + " " + Quoted(dir / "in.png"),
         dir / "out" / "in.png"},
    };
    for (const auto& c : cases) {
        WriteFile(c.kept, "keep");
        chmod(c.kept.c_str(), 0444);
        const ProgramResult result = Shell(runAs + "'" + velfx + "' " + c.args);
        EXPECT_EQ(result.status, 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(": Permission denied"), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(ReadFile(c.kept), "keep") << c.what;
    }
    EXPECT_TRUE(HiddenFiles(dir).empty());
}

// Outputs are checked against each other by the file each one replaces, as inputs are:
// a link in the folder that leads to another output's name is refused before anything is
// written, whether that output exists yet or not. A folder name in the way says what it is.
TEST_F(VelfxHostileTest, BatchOutputsThatAreOneFileAndFoldersInTheWayAreRefused)
{
    fs::create_directories(dir / "p");
    fs::create_directories(dir / "q");
    Picture red = RandomPicture(4, 4, 14), blue = RandomPicture(4, 4, 15);
    WritePng(dir / "p" / "red.png", red);
    WritePng(dir / "q" / "blue.png", blue);
    const std::string p = (dir / "p" / "red.png").string(), q = (dir / "q" / "blue.png").string();
    fs::create_symlink("nowhere", dir / "dangling");
    WriteFile(dir / "file", "x");
    const struct {
        const char* what;
        bool redExists;
        std::vector<std::string> args;
        std::string fragment;
        int status;
    } cases[] = {
        {"a link to an existing output", true, {"--out-dir", (dir / "o3").string(), p, q},
         "would both be written to", 2},
        {"a link to an output not made yet", false, {"--out-dir", (dir / "o3").string(), p, q},
         "would both be written to", 2},
        {"--out-dir a dangling link", false, {"--out-dir", (dir / "dangling").string(), p},
         "it is a symbolic link to nowhere, which does not exist", 1},
        {"--out-dir a file", false, {"--out-dir", (dir / "file").string(), p},
         "a file of that name exists, and it is not a folder", 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "o3");
        fs::create_directories(dir / "o3");
        fs::create_symlink("red.png", dir / "o3" / "blue.png");
        if (c.redExists)
            WriteFile(dir / "o3" / "red.png", "old");
        std::vector<std::string> args = {"apply", "solarize"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult result = Velfx(args);
        EXPECT_EQ(result.status, c.status) << c.what;
        ExpectOneLineError(result.err, c.fragment, c.what);
        EXPECT_EQ(fs::exists(dir / "o3" / "red.png") ? ReadFile(dir / "o3" / "red.png") : "none",
                  c.redExists ? "old" : "none")
            << c.what;
    }
}

// libpng's own limit of a million pixels in width and height does not apply: the frame size
// limit is velfx's alone, for reading and for writing. Solarize folds 200 to 55 and keeps
// 100, 50 and the alpha.
TEST_F(VelfxHostileTest, PngsBeyondAMillionPixelsOnASideRender)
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

// Without /proc velfx cannot tell where it is installed. It never takes the working folder
// for its own then: a velEffect.eft planted there is not loaded; the install prefix's library
// folder is the only place looked at, and the message asks for --plugin.
TEST_F(VelfxHostileTest, WithoutProcNoModuleIsTakenFromTheWorkingFolder)
{
    REQUIRE_ROOT("unmounting /proc in a mount namespace");
#if defined(VEL_SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtime reads /proc to start; the plain build runs this";
#endif
    WriteFile(dir / "velEffect.eft", "planted");
    const ProgramResult result =
        Shell("cd " + Quoted(dir) + " && unshare -m sh -c 'umount -l /proc && exec \"" +
              std::string(VELFX_PATH) + "\" list'");
    EXPECT_EQ(result.err.find("./velEffect.eft"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("not an ELF file"), std::string::npos) << result.err;
    if (result.status != 0) {
        EXPECT_EQ(result.status, 1);
        ExpectOneLineError(result.err, "(looked for /", "without /proc");
        ExpectOneLineError(result.err, "name it with --plugin PATH", "without /proc");
    }
    // Named with --plugin, the module is found there as anywhere.
    const ProgramResult named = Shell("unshare -m sh -c 'umount -l /proc && exec \"" +
                                      std::string(VELFX_PATH) + "\" --plugin \"" +
                                      VEL_MODULE_PATH + "\" list'");
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("Solarize"), std::string::npos);
}

}  // namespace
