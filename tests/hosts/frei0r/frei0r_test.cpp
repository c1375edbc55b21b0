// The frei0r filters loaded as a frei0r host loads them, their output checked against the
// module rendering the same frames directly.
#include "Frei0rPlugin.h"
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "loader/SeedPeriod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace testfiles;

struct FilterCase {
    const char* name;
    int index;
    bool random;  // Film Gain and Splash take `seed` and `animated`; all three take `amount`
    const char* what;  // the explanation: what the effect does, for a video maker
};
const FilterCase kFilters[] = {
    {"vel-film-gain", 0, true, "Adds film grain to the picture."},
    {"vel-solarize", 1, false, "Turns the brightest colours dark, as an overexposed photograph does."},
    {"vel-splash", 2, true, "Scatters the picture into a fine splatter."}};
const FilterCase kRandomFilters[] = {kFilters[0], kFilters[2]};

std::string FilterPath(const char* name) { return std::string(VEL_FREI0R_DIR) + "/" + name + ".so"; }

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Exactly one line: no line break before the end, one at the end.
bool IsOneLine(const std::string& text)
{
    return !text.empty() && text.find('\n') == text.size() - 1;
}

class Frei0rTest : public ::testing::Test {
protected:
    // The filter's output for one frame, written over `prefill`.
    static Bytes Update(const Frei0rPlugin& plugin, f0r_instance_t instance, double time,
                        const Bytes& source, unsigned char prefill = 0)
    {
        Bytes output(source.size(), prefill);
        plugin.update(instance, time, reinterpret_cast<const std::uint32_t*>(source.data()),
                      reinterpret_cast<std::uint32_t*>(output.data()));
        return output;
    }

    LoadedModule module;
};

TEST_F(Frei0rTest, InfoComesFromTheModuleAndOnlyTheFrei0rFunctionsAreExported)
{
    const std::set<std::string> expected = {
        "f0r_init",       "f0r_deinit",          "f0r_get_plugin_info", "f0r_get_param_info",
        "f0r_construct",  "f0r_destruct",        "f0r_set_param_value", "f0r_get_param_value",
        "f0r_update",     "f0r_update2"};
    for (const FilterCase& filter : kFilters) {
        SCOPED_TRACE(filter.name);
        Frei0rPlugin plugin(FilterPath(filter.name));
        EXPECT_EQ(plugin.init(), 1);
        f0r_plugin_info_t info{};
        plugin.get_plugin_info(&info);
        std::u16string name;
        ASSERT_TRUE(module.Name(filter.index, name));
        // The module's name, which GStreamer's element and stored projects are named after.
        EXPECT_STREQ(info.name, Ascii(name).c_str());
        EXPECT_STREQ(info.explanation, filter.what);
        EXPECT_STREQ(info.author, "velEffect");
        EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
        EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
        EXPECT_EQ(info.frei0r_version, 1);
        EXPECT_EQ(info.major_version, VEL_VERSION_MAJOR);
        EXPECT_EQ(info.minor_version, VEL_VERSION_MINOR);
        // Amount comes after the parameters that saved projects number already.
        ASSERT_EQ(info.num_params, filter.random ? 3 : 1);
        if (filter.random) {
            f0r_param_info_t seed{}, animated{};
            plugin.get_param_info(&seed, 0);
            plugin.get_param_info(&animated, 1);
            EXPECT_STREQ(seed.name, "seed");
            EXPECT_EQ(seed.type, F0R_PARAM_DOUBLE);
            // Outside GStreamer the seed is told as ffmpeg and melt take it.
            EXPECT_NE(std::string(seed.explanation).find("velfx --seed"), std::string::npos)
                << seed.explanation;
            EXPECT_STREQ(animated.name, "animated");
            EXPECT_EQ(animated.type, F0R_PARAM_BOOL);
        }
        f0r_param_info_t amount{};
        plugin.get_param_info(&amount, info.num_params - 1);
        EXPECT_STREQ(amount.name, "amount");
        EXPECT_EQ(amount.type, F0R_PARAM_DOUBLE);
        EXPECT_NE(std::string(amount.explanation).find("1 is the full effect"), std::string::npos);
        plugin.deinit();

        const ProgramResult symbols =
            RunProgram(NM_PATH, {"--dynamic", "--defined-only", FilterPath(filter.name)});
        ASSERT_EQ(symbols.status, 0) << symbols.err;
        std::set<std::string> exported;
        std::istringstream lines(symbols.out);
        std::string address, type, symbol;
        while (lines >> address >> type >> symbol)
            exported.insert(symbol);
        EXPECT_EQ(exported, expected);
    }
}

TEST_F(Frei0rTest, RendersAsTheModuleWithTheMappedSeedWhateverTheOutputHeld)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The parameter and the seed it stands for in Film Gain (period 2^22 = 4194304) and in
    // Splash (period 2^19 = 524288), worked out from the documented rule: floor(v * period)
    // strictly between 0 and 1, floor(v) mod 2^32 from 1 on, 0 for the rest.
    const struct {
        double value;
        unsigned filmGain, splash;
    } seeds[] = {
        {0.0, 0u, 0u},
        {1.0, 1u, 1u},
        {0.5, 2097152u, 262144u},
        {0.25, 1048576u, 131072u},
        {0.75, 3145728u, 393216u},
        {1e-6, 4u, 0u},                      // 4.19 and 0.52
        {1e-9, 0u, 0u},
        {0.9999999, 4194303u, 524287u},      // 4194303.58 and 524287.95
        {1.0 / 524288, 8u, 1u},
        {1.0 - 1.0 / 524288, 4194296u, 524287u},
        {7.0, 7u, 7u},
        {7.9, 7u, 7u},
        {1.5, 1u, 1u},
        {999999.0, 999999u, 999999u},
        {4294967296.0 + 5, 5u, 5u},
        {4294967295.0, 4294967295u, 4294967295u},
        {-0.25, 0u, 0u},
        {-7.0, 0u, 0u},
        {nan, 0u, 0u},
        {inf, 0u, 0u},
        {-inf, 0u, 0u},
    };
    const struct {
        long width, height;
    } sizes[] = {{1, 1}, {5, 3}, {64, 37}};

    for (const FilterCase& filter : kFilters) {
        Frei0rPlugin plugin(FilterPath(filter.name));
        ASSERT_EQ(plugin.init(), 1);
        for (const auto& size : sizes) {
            const Bytes frame = AsBytes(RandomFrames(size.width, size.height, 1,
                                                     static_cast<unsigned>(size.width)));
            f0r_instance_t instance = plugin.construct(size.width, size.height);
            ASSERT_NE(instance, nullptr);
            for (const auto& c : seeds) {
                const unsigned seed = filter.index == 0 ? c.filmGain : c.splash;
                if (!filter.random && c.filmGain != 0)
                    continue;
                std::ostringstream what;
                what << filter.name << " " << size.width << "x" << size.height << " seed "
                     << c.value;
                if (filter.random) {
                    plugin.SetDouble(instance, 0, c.value);
                    double back = -1;
                    plugin.get_param_value(instance, &back, 0);
                    EXPECT_TRUE(back == c.value || (std::isnan(back) && std::isnan(c.value)))
                        << what.str();
                }
                const Bytes expected =
                    RenderFrames(module, filter.index, frame, size.width, size.height, seed);
                // The output buffer's old bytes never show through.
                for (unsigned char prefill : {0x00, 0xFF, 0x5A})
                    EXPECT_TRUE(Update(plugin, instance, 3.0, frame, prefill) == expected)
                        << what.str() << ", output held " << int(prefill);

                Bytes inPlace = frame;
                plugin.update(instance, 3.0, reinterpret_cast<const std::uint32_t*>(inPlace.data()),
                              reinterpret_cast<std::uint32_t*>(inPlace.data()));
                EXPECT_TRUE(inPlace == expected) << what.str() << ", in place";

                Bytes viaUpdate2(frame.size());
                plugin.update2(instance, 3.0, reinterpret_cast<const std::uint32_t*>(frame.data()),
                               nullptr, nullptr, reinterpret_cast<std::uint32_t*>(viaUpdate2.data()));
                EXPECT_TRUE(viaUpdate2 == expected) << what.str() << ", f0r_update2";
            }
            plugin.destruct(instance);
        }
        plugin.deinit();
    }
}

// Solarize's result is known by hand (v < 128 ? v : 255 - v, alpha kept), so the amount's mix
// is too: (fx * w + src * (256 - w) + 128) >> 8 with w = amount * 256 rounded. Amounts outside
// 0 .. 1 are held to it, and NaN is the full effect. In place too: the filter keeps a copy.
TEST_F(Frei0rTest, AmountMixesTheResultWithTheInput)
{
    // Pixel i has every byte at the value i names; two rows of them.
    const Bytes source = {0, 0, 0, 0, 127, 127, 127, 127, 128, 128, 128, 128, 255, 255, 255, 255,
                          0, 0, 0, 0, 127, 127, 127, 127, 128, 128, 128, 128, 255, 255, 255, 255};
    const Bytes full = {0, 0, 0, 0, 127, 127, 127, 127, 127, 127, 127, 128, 0, 0, 0, 255,
                        0, 0, 0, 0, 127, 127, 127, 127, 127, 127, 127, 128, 0, 0, 0, 255};
    // w = 1: 127 + 255 * 128 + 128 = 32895 is 128 after the shift, 255 * 255 + 128 gives 254.
    const Bytes oneIn256 = {0, 0, 0, 0, 127, 127, 127, 127, 128, 128, 128, 128, 254, 254, 254, 255,
                            0, 0, 0, 0, 127, 127, 127, 127, 128, 128, 128, 128, 254, 254, 254, 255};
    // w = 128: (fx + src + 1) / 2.
    const Bytes half = {0, 0, 0, 0, 127, 127, 127, 127, 128, 128, 128, 128, 128, 128, 128, 255,
                        0, 0, 0, 0, 127, 127, 127, 127, 128, 128, 128, 128, 128, 128, 128, 255};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double amount;
        const Bytes* out;
    } cases[] = {{1.0, &full},   {0.0, &source},  {1.0 / 256, &oneIn256}, {0.5, &half},
                 {-3.0, &source}, {50.0, &full},  {nan, &full}};
    Frei0rPlugin plugin(FilterPath("vel-solarize"));
    ASSERT_EQ(plugin.init(), 1);
    f0r_instance_t instance = plugin.construct(4, 2);
    ASSERT_NE(instance, nullptr);
    double value = -1;
    plugin.get_param_value(instance, &value, 0);
    EXPECT_EQ(value, 1.0) << "the default is the full effect";
    EXPECT_TRUE(Update(plugin, instance, 0.0, source) == full) << "by default";
    for (const auto& c : cases) {
        plugin.SetDouble(instance, 0, c.amount);
        EXPECT_TRUE(Update(plugin, instance, 0.0, source, 0x5A) == *c.out) << "amount " << c.amount;
        Bytes inPlace = source;
        plugin.update(instance, 0.0, reinterpret_cast<const std::uint32_t*>(inPlace.data()),
                      reinterpret_cast<std::uint32_t*>(inPlace.data()));
        EXPECT_TRUE(inPlace == *c.out) << "amount " << c.amount << ", in place";
    }
    plugin.destruct(instance);

    // The seeded filters take it at index 2: 0 is the source whatever the seed.
    for (const FilterCase& filter : kRandomFilters) {
        Frei0rPlugin seeded(FilterPath(filter.name));
        ASSERT_EQ(seeded.init(), 1);
        f0r_instance_t one = seeded.construct(4, 2);
        ASSERT_NE(one, nullptr);
        seeded.SetDouble(one, 0, 7.0);
        seeded.SetDouble(one, 2, 0.0);
        EXPECT_TRUE(Update(seeded, one, 0.0, source) == source) << filter.name;
        seeded.SetDouble(one, 2, 1.0);
        EXPECT_TRUE(Update(seeded, one, 0.0, source) == RenderFrames(module, filter.index, source, 4, 2, 7))
            << filter.name;
        seeded.destruct(one);
        seeded.deinit();
    }
    plugin.deinit();
}

// The period the filters spread fractions over is the one the module's patterns have: seeds a
// period apart give the same frame, seeds half a period apart do not, on either side of 2^32.
TEST_F(Frei0rTest, SeedsAPeriodApartRenderTheSameFrame)
{
    const long width = 64, height = 37;
    const Bytes frame = AsBytes(RandomBytes(4 * width * height, 12));
    for (const FilterCase& filter : kRandomFilters) {
        const std::uint32_t period = velLoader::SeedPeriod(filter.index);
        for (std::uint32_t seed : {0u, 7u, 123456789u, 4294967295u}) {
            const Bytes first = RenderFrames(module, filter.index, frame, width, height, seed);
            EXPECT_TRUE(RenderFrames(module, filter.index, frame, width, height, seed + period) ==
                        first)
                << filter.name << " seed " << seed << " and one period on";
            EXPECT_FALSE(RenderFrames(module, filter.index, frame, width, height,
                                      seed + period / 2) == first)
                << filter.name << " seed " << seed << " and half a period on";
        }
    }
}

TEST_F(Frei0rTest, AnimatedSeedIsAFunctionOfSeedAndTimeOnly)
{
    const long width = 24, height = 10;
    const Bytes frame = AsBytes(RandomBytes(4 * width * height, 9));
    const double kNoTimes[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               -3.6893488147419103e20,  // ffmpeg, frame without a time stamp
                               18446744073.709552,      // GStreamer's "no time", in seconds
                               4294967296.5};
    for (const FilterCase& filter : kRandomFilters) {
        SCOPED_TRACE(filter.name);
        Frei0rPlugin plugin(FilterPath(filter.name));
        plugin.init();
        auto animated = [&](double on) {
            f0r_instance_t instance = plugin.construct(width, height);
            plugin.SetDouble(instance, 0, 7.0);
            plugin.SetDouble(instance, 1, on);
            return instance;
        };
        f0r_instance_t a = animated(1.0), b = animated(1.0);
        const Bytes at1 = Update(plugin, a, 1.0, frame);
        const Bytes at2 = Update(plugin, a, 2.0, frame);
        EXPECT_FALSE(at1 == at2) << "two times, two patterns";
        EXPECT_FALSE(Update(plugin, a, 1.000001, frame) == at1) << "a microsecond apart";
        EXPECT_TRUE(Update(plugin, a, 1.0000000001, frame) == at1) << "a rounding error apart";
        EXPECT_TRUE(Update(plugin, a, 1.0, frame) == at1) << "the same time again, later";
        EXPECT_TRUE(Update(plugin, b, 1.0, frame) == at1) << "another instance, the same time";
        EXPECT_TRUE(Update(plugin, b, 4294967296.0, frame) == Update(plugin, a, 4294967296.0, frame))
            << "the largest time is still a time";
        EXPECT_FALSE(Update(plugin, a, 0.0, frame) == Update(plugin, a, -0.5, frame));
        plugin.destruct(a);
        plugin.destruct(b);

        // Animated off, or below the frei0r boolean's 0.5: the seed alone, whatever the time.
        const Bytes still = RenderFrames(module, filter.index, frame, width, height, 7);
        for (double off : {0.0, 0.49}) {
            f0r_instance_t instance = animated(off);
            EXPECT_TRUE(Update(plugin, instance, 1.0, frame) == still) << off;
            EXPECT_TRUE(Update(plugin, instance, 2.0, frame) == still) << off;
            EXPECT_TRUE(Update(plugin, instance, kNoTimes[0], frame) == still) << off;
            plugin.destruct(instance);
        }
        f0r_instance_t half = animated(0.5);
        EXPECT_FALSE(Update(plugin, half, 1.0, frame) == still);
        plugin.destruct(half);

        // Without a usable time each instance counts its frames: a fresh instance repeats the
        // same sequence, whichever no-time value the host sends.
        std::vector<Bytes> counted;
        for (double noTime : kNoTimes) {
            f0r_instance_t instance = animated(1.0);
            std::vector<Bytes> frames;
            for (int i = 0; i < 3; ++i)
                frames.push_back(Update(plugin, instance, noTime, frame));
            plugin.destruct(instance);
            EXPECT_FALSE(frames[0] == frames[1]) << noTime;
            EXPECT_FALSE(frames[1] == frames[2]) << noTime;
            if (counted.empty())
                counted = frames;
            EXPECT_TRUE(frames == counted) << noTime;
        }
        f0r_instance_t timed = animated(1.0);
        EXPECT_FALSE(Update(plugin, timed, 0.0, frame) == counted[0])
            << "frame 0 without a time is not time 0";
        plugin.destruct(timed);
        plugin.deinit();
    }
}

TEST_F(Frei0rTest, InstancesOutliveDeinitAndInitRunsAgain)
{
    const Bytes frame = AsBytes(RandomBytes(4 * 8 * 8, 4));
    const Bytes expected = RenderFrames(module, 2, frame, 8, 8, 11);
    Frei0rPlugin plugin(FilterPath("vel-splash"));
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(plugin.init(), 1);
        f0r_instance_t first = plugin.construct(8, 8);
        ASSERT_NE(first, nullptr);
        plugin.SetDouble(first, 0, 11.0);
        plugin.deinit();  // ffmpeg: one filter ends while another still renders
        ASSERT_EQ(plugin.init(), 1);
        f0r_instance_t second = plugin.construct(8, 8);
        ASSERT_NE(second, nullptr);
        plugin.SetDouble(second, 0, 11.0);
        plugin.deinit();
        EXPECT_TRUE(Update(plugin, first, 0.0, frame) == expected) << cycle;
        EXPECT_TRUE(Update(plugin, second, 0.0, frame) == expected) << cycle;
        plugin.destruct(first);
        plugin.destruct(second);
    }
}

TEST_F(Frei0rTest, SizesOutsideTheModulesRangeAreRefusedInOneLine)
{
    const struct {
        unsigned width, height;
        bool accepted;
    } cases[] = {
        {0, 0, false},        {0, 4, false},         {4, 0, false},
        {536870912, 1, false},  // 2^29 pixels
        {65536, 65536, false},  // 2^32 pixels, 0 in 32-bit arithmetic
        {16384, 32768, false},  // 2^29 again, in two dimensions
        {536870904, 1, true},   // 2^29 - 8, the largest
        {1, 1, true},
    };
    for (const FilterCase& filter : kFilters) {
        Frei0rPlugin plugin(FilterPath(filter.name));
        plugin.init();
        for (const auto& c : cases) {
            const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
            StderrCapture capture;
            f0r_instance_t instance = plugin.construct(c.width, c.height);
            const std::string err = capture.Stop();
            EXPECT_EQ(instance != nullptr, c.accepted) << filter.name << " " << size;
            if (c.accepted) {
                EXPECT_EQ(err, "") << size;
                plugin.destruct(instance);
            } else {
                EXPECT_TRUE(IsOneLine(err)) << err;
                EXPECT_EQ(err.rfind(std::string(filter.name) + ": ", 0), 0u) << err;
                EXPECT_NE(err.find(size), std::string::npos) << err;
            }
        }
        // A host that renders anyway with the null instance gets its output left alone.
        const Bytes frame = AsBytes(RandomBytes(16, 1));
        EXPECT_TRUE(Update(plugin, nullptr, 0.0, frame, 0x33) == Bytes(16, 0x33));
        plugin.deinit();
    }
}

TEST_F(Frei0rTest, AMissingOrWrongModuleFailsConstructionInOneLineNamingIt)
{
    const TempFolder dir("frei0r-test");
    ASSERT_FALSE(dir.empty());
    const fs::path folder = dir / "frei0r-1";
    fs::create_directories(folder);
    // A copy of its own, so that this load finds nothing the build tree's copy found.
    const fs::path filter = folder / "vel-film-gain.so";
    fs::copy_file(FilterPath("vel-film-gain"), filter);
    const std::string beside = (folder / "velEffect.eft").string();
    const std::string above = (folder / ".." / "velEffect.eft").string();

    Frei0rPlugin plugin(filter.string());
    ASSERT_EQ(plugin.init(), 1);
    // The info is the effect's own, without the module: hosts that keep it (GStreamer's
    // registry) must not keep a filter that lacks its name.
    f0r_plugin_info_t info{};
    plugin.get_plugin_info(&info);
    std::u16string name;
    ASSERT_TRUE(module.Name(0, name));
    EXPECT_STREQ(info.name, Ascii(name).c_str());
    EXPECT_STREQ(info.explanation, kFilters[0].what);
    EXPECT_EQ(info.num_params, 3);
    f0r_param_info_t seed{};
    plugin.get_param_info(&seed, 0);
    EXPECT_STREQ(seed.name, "seed");

    auto constructFails = [&](const std::string& fragment, const std::string& what) {
        StderrCapture capture;
        f0r_instance_t instance = plugin.construct(4, 4);
        const std::string err = capture.Stop();
        EXPECT_EQ(instance, nullptr) << what;
        EXPECT_TRUE(IsOneLine(err)) << what << ": " << err;
        EXPECT_EQ(err.rfind("vel-film-gain: ", 0), 0u) << what << ": " << err;
        EXPECT_NE(err.find(fragment), std::string::npos) << what << ": " << err;
        if (instance != nullptr)
            plugin.destruct(instance);
    };
    constructFails(beside + ", " + above, "no module");
    std::ofstream(dir / "velEffect.eft") << "not a module\n";
    constructFails(above, "a text file one folder up");
    fs::copy_file(SIMAGE_PATH, beside);
    constructFails(beside, "a library without the exports, beside");
    // A FIFO nobody writes to is looked at without waiting for a writer.
    fs::remove(beside);
    ASSERT_EQ(mkfifo(beside.c_str(), 0600), 0);
    constructFails(beside + ": not a regular file", "a FIFO beside");

    // The real module one folder up, as installed: found, and rendering as the module does.
    fs::remove(beside);
    fs::remove(dir / "velEffect.eft");
    fs::copy_file(VEL_MODULE_PATH, dir / "velEffect.eft");
    f0r_instance_t instance = plugin.construct(4, 4);
    ASSERT_NE(instance, nullptr);
    const Bytes frame = AsBytes(RandomBytes(64, 2));
    EXPECT_TRUE(Update(plugin, instance, 0.0, frame) == RenderFrames(module, 0, frame, 4, 4, 0));
    plugin.destruct(instance);
    plugin.deinit();
}

// A host started with stderr closed would open its next file as descriptor 2, and a line the
// filter prints would land inside that file. Loaded, the filter holds the number with
// /dev/null. A fresh copy of the filter, so that this load runs its start-up code.
TEST_F(Frei0rTest, AHostStartedWithoutStderrGetsNoFilterLineInItsFiles)
{
    const TempFolder dir("frei0r-test");
    ASSERT_FALSE(dir.empty());
    fs::copy_file(FilterPath("vel-film-gain"), dir / "copy.so");
    const fs::path file = dir / "host-output";
    const pid_t child = fork();
    if (child == 0) {
        close(2);
        try {
            Frei0rPlugin plugin((dir / "copy.so").string());
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            plugin.construct(0, 0);  // refused, with a line on stderr
            _exit(fd == 2 ? 3 : 0);
        } catch (...) {
            _exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit " << WEXITSTATUS(status) << " (3: the host's file got descriptor 2)";
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "") << "the filter's line went into the host's file";
}

// Hosts call f0r_update on one instance from several threads at once (MLT's slices). Each
// call must render alone on its effect object, so the bytes equal those of serial renders.
TEST_F(Frei0rTest, ConcurrentUpdatesOfOneInstanceMatchSerialRenders)
{
    constexpr int kThreads = 8;
    constexpr int kFramesPerThread = 48;
    constexpr int kFrames = kThreads * kFramesPerThread;
    constexpr long kWidth = 160, kHeight = 90;
    std::vector<Bytes> inputs;
    for (int i = 0; i < 16; ++i)
        inputs.push_back(AsBytes(RandomBytes(4 * kWidth * kHeight, 100 + i)));
    auto input = [&](int frame) -> const Bytes& { return inputs[frame % inputs.size()]; };
    auto time = [](int frame) { return frame * 0.04; };

    for (const FilterCase& filter : kRandomFilters) {
        SCOPED_TRACE(filter.name);
        Frei0rPlugin plugin(FilterPath(filter.name));
        plugin.init();
        // Two instances, different seeds, shared by all threads.
        f0r_instance_t instances[2];
        for (int k = 0; k < 2; ++k) {
            instances[k] = plugin.construct(kWidth, kHeight);
            ASSERT_NE(instances[k], nullptr);
            plugin.SetDouble(instances[k], 0, 5.0 + k);
            plugin.SetDouble(instances[k], 1, 1.0);
        }
        std::vector<Bytes> serial(kFrames);
        for (int i = 0; i < kFrames; ++i)
            serial[i] = Update(plugin, instances[i % 2], time(i), input(i));

        std::vector<Bytes> concurrent(kFrames);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                for (int i = t; i < kFrames; i += kThreads)
                    concurrent[i] = Update(plugin, instances[i % 2], time(i), input(i), 0xEE);
            });
        for (std::thread& thread : threads)
            thread.join();
        int mismatches = 0;
        for (int i = 0; i < kFrames; ++i)
            mismatches += concurrent[i] != serial[i];
        EXPECT_EQ(mismatches, 0) << "of " << kFrames << " frames on " << kThreads << " threads";
        plugin.destruct(instances[0]);
        plugin.destruct(instances[1]);
        plugin.deinit();
    }
}

}  // namespace
