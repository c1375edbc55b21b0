// The option table, the parsers of the values its options take, and its groups for --help.
#include "cli/Options.h"

#include "blend/Amount.h"
#include "image/ImageFile.h"
#include "io/AsciiCase.h"
#include "io/Failure.h"
#include "io/PendingNames.h"
#include "loader/FrameSize.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace velfx {

namespace {

// 2^32 - 1, so that the casts to std::uint32_t in the seed handlers lose nothing.
constexpr unsigned long long kMaxSeed = 0xFFFFFFFFull;
constexpr unsigned long long kMaxThreads = 256;
constexpr unsigned long long kMaxFrame = std::numeric_limits<std::uint64_t>::max();

// Every thread that writes an output holds a slot for its hidden name while it does.
static_assert(kMaxThreads < kPendingSlots, "--threads may ask for more writers than have slots");

// Decimal digits only: no sign, no spaces, no base prefix. Throws UsageError outside
// `min` .. `max`.
unsigned long long ParseNumber(const std::string& text, unsigned long long max,
                               const std::string& what, unsigned long long min = 0)
{
    // Built before any check, because an empty text, a stray character and a number out of range
    // all report the same sentence.
    const std::string problem = what + " must be a number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ", not '" + text + "'";
    if (text.empty())
        throw UsageError(problem);
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw UsageError(problem);
        // With max 256, "256" passes: at the last digit value is 25 and (256 - 6) / 10 is 25.
        // "257" fails, as (256 - 7) / 10 is 24. The test of digit against max comes first because
        // max - digit is unsigned and would wrap for a max below 9. Leading zeros are accepted, so
        // "007" is 7.
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Checked before multiplying, so that a bound near 2^64 cannot wrap.
        if (digit > max || value > (max - digit) / 10)
            throw UsageError(problem);
        value = value * 10 + digit;
    }
    // Tested only once all digits are in, since the first digits of a valid number may still be
    // below min.
    if (value < min)
        throw UsageError(problem);
    return value;
}

// An amount as velBlend takes it from text (blend/Amount.h), in velfx's words when it is none.
int ParseAmount(const std::string& text)
{
    const std::optional<int> weight = velBlend::AmountTextWeight(text);
    // Tests whether there is a value, not what it is, so a weight of 0 is accepted.
    if (!weight)
        throw UsageError(std::string("--amount must be ") + velBlend::kAmountRule + ", not '" +
                         text + "'");
    return *weight;
}

void ParseFrameSize(const std::string& text, CommandLine& line)
{
    const std::string problem =
        "--raw wants the frame size as WxH (for example 1920x1080), not '" + text + "'";
    // Splits at the first x. A second one, as in "10x20x30", stays in the height and fails the
    // digit check below.
    const std::string::size_type x = text.find_first_of("xX");
    if (x == std::string::npos)
        throw UsageError(problem);
    const std::string w = text.substr(0, x);
    const std::string h = text.substr(x + 1);
    for (const std::string* side : {&w, &h}) {
        // Digits only, because std::stoull would also take leading spaces and a sign. Ten digits
        // are at most 9999999999, which fits unsigned long long, so the conversions below cannot
        // throw. Leading zeros count towards the ten.
        if (side->empty() || side->find_first_not_of("0123456789") != std::string::npos ||
            side->size() > 10)
            throw UsageError(problem);
    }
    const unsigned long long width = std::stoull(w);
    const unsigned long long height = std::stoull(h);
    // Zero passes the digit check, so it is refused here with a message of its own.
    if (width == 0 || height == 0)
        throw UsageError("--raw " + text + ": width and height must be 1 or more");
    // An empty string means the size is acceptable. This has to come before the casts below, as
    // long can be narrower than unsigned long long.
    const std::string tooLarge = velLoader::FrameSizeProblem(width, height);
    if (!tooLarge.empty())
        throw UsageError("--raw " + text + ": " + tooLarge);
    line.width = static_cast<long>(width);
    line.height = static_cast<long>(height);
}

// FIRST:COUNT, both decimal; COUNT is at least 1, as a range that asks for no frames can
// only be a mistake.
void ParseFrameRange(const std::string& text, CommandLine& line)
{
    // Splits at the first colon. In "1:2:3" the count would be "2:3", which ParseNumber refuses,
    // as it does an empty half.
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError("--frames wants FIRST:COUNT (for example 250:250), not '" + text + "'");
    // "250:250" gives first 250 and count 250, which is frames 250 to 499. The second number is a
    // count, not the last frame.
    line.rangeFirst = ParseNumber(text.substr(0, colon), kMaxFrame, "--frames' first frame");
    line.rangeCount = ParseNumber(text.substr(colon + 1), kMaxFrame, "--frames' count", 1);
    // Set last, so it stays unset when either half is refused. RawStreamJobFor copies it beside
    // the two numbers, which cannot show by themselves that a range was given.
    line.frameRange = true;
}

}  // namespace

// One row per option, its handler where its name is.
// clang-format off
const Option kOptions[] = {
    {"--help", "-h", false, Scope::Any, [](Parse& p, const std::string&) { p.help = true; },
     nullptr, "print this help and exit"},
    {"--version", nullptr, false, Scope::Any,
     [](Parse& p, const std::string&) { p.version = true; }, nullptr,
     "print velfx's version and exit"},
    {"--quiet", "-q", false, Scope::Any,
     [](Parse& p, const std::string&) { p.line.quiet = true; }, nullptr,
     "no progress lines, and no list of the demo's files"},
    {"--plugin", nullptr, true, Scope::Any,
     [](Parse& p, const std::string& value) {
         // An argument can be present and still empty, as with a quoted empty string in a shell,
         // so takesValue alone does not rule this out.
         if (value.empty())
             throw UsageError("--plugin needs a path");
         p.line.plugin = value;
     }, "PATH",
     "the effect module (default: velEffect.eft beside velfx, then in the library folder "
     "beside velfx's bin folder)"},
    {"--seed", nullptr, true, Scope::Apply,
     [](Parse& p, const std::string& value) {
         p.line.seed = static_cast<std::uint32_t>(ParseNumber(value, kMaxSeed, "--seed"));
     }, "N",
     "the seed of the random effects, 0 to 4294967295 (default 0)"},
    {"--amount", nullptr, true, Scope::Apply,
     [](Parse& p, const std::string& value) { p.line.blendWeight = ParseAmount(value); }, "A",
     "how much of the effect: a fraction from 0 (the input) to 1 (the effect alone, the "
     "default), or a percentage such as 50%"},
    {"--seed-step", nullptr, true, Scope::Raw,
     [](Parse& p, const std::string& value) {
         // As the sum is taken mod 2^32, a K of 4294967295 counts down by one: with N = 5 and F =
         // 0 the frames get seeds 5, 4, 3 and so on.
         p.line.seedStep = static_cast<std::uint32_t>(ParseNumber(value, kMaxSeed, "--seed-step"));
     }, "K",
     "frame i of the stream renders with seed N + (F + i) x K, mod 2^32 (default 1)"},
    {"--first-frame", nullptr, true, Scope::Raw,
     [](Parse& p, const std::string& value) {
         // Takes the full 64 bits, unlike the seeds, because it is a position in the video.
         p.line.firstFrame = ParseNumber(value, kMaxFrame, "--first-frame");
     }, "F",
     "the stream's first frame is frame F of the video, for the seeds (0 to 2^64 - 1, "
     "default 0)"},
    {"--frames", nullptr, true, Scope::Raw,
     [](Parse& p, const std::string& value) { ParseFrameRange(value, p.line); }, "F:N",
     "render only frames F to F + N - 1 of the file INPUT, each with its seed in the file"},
    {"--manifest", nullptr, true, Scope::Raw,
     [](Parse& p, const std::string& value) {
         if (value.empty())
             throw UsageError("--manifest needs a file name");
         p.line.manifest = value;
     }, "FILE",
     "once OUTPUT is in place, write to FILE the job (effect, size, seeds, amount, input size), the "
     "frames rendered, and cksum's checksums of the frames read and of OUTPUT; refuse to "
     "render when FILE is the manifest of another render"},
    {"--threads", nullptr, true, Scope::RawOrBatch,
     [](Parse& p, const std::string& value) {
         // The minimum is 1 because RawStreamJobFor reads a thread count of 0 as "not given" and
         // then chooses one itself.
         p.line.threads = static_cast<unsigned>(ParseNumber(value, kMaxThreads, "--threads", 1));
     }, "T",
     "render up to T images or frames at once, 1 to 256 (default: one per processor velfx "
     "may run on, and for --raw at most 4)"},
    {"--raw", nullptr, true, Scope::Apply,
     [](Parse& p, const std::string& value) {
         // Throws on a bad size, so raw is set only once width and height hold usable values.
         ParseFrameSize(value, p.line);
         p.line.raw = true;
     }, "WxH",
     "render a stream of raw W x H frames of 4-byte pixels instead of images"},
    {"--format", nullptr, true, Scope::Image,
     [](Parse& p, const std::string& value) {
         // "JPG", "jpg" and "Jpeg" all end up as "jpeg", so code reading line.format has just two
         // spellings to compare. The error still quotes the value as it was typed.
         std::string folded = AsciiLower(value);
         if (folded == "jpg")
             folded = "jpeg";
         if (folded != "png" && folded != "jpeg")
             throw UsageError("--format wants png or jpeg, not '" + value + "'");
         p.line.format = folded;
     }, "png|jpeg",
     "write one image in this format, whatever OUTPUT's name says"},
    {"--out-dir", nullptr, true, Scope::Apply,
     [](Parse& p, const std::string& value) {
         if (value.empty())
             throw UsageError("--out-dir needs a folder");
         p.line.outDir = value;
     }, "DIR",
     "render every IMAGE into DIR, under the image's own file name"},
    {"--png-compression", nullptr, true, Scope::Images,
     [](Parse& p, const std::string& value) {
         // The bound is the constant the image code declares, but the help text below spells out 0
         // to 9, so a change to one needs a change to the other.
         p.line.pngCompression =
             static_cast<int>(ParseNumber(value, kMaxPngCompression, "--png-compression"));
     }, "C",
     "write PNG with zlib level C, 0 (none) to 9 (smallest), and libpng's choice of filter "
     "(default: fast, zlib's quickest level, one filter, run-length matching)"},
};
// clang-format on
const std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

const Option* FindOption(const std::string& arg)
{
    // Compares whole names, so "--seed" cannot match "--seed-step", and an abbreviation or
    // "--seed=5" finds nothing. The null check must come before the second comparison, because
    // comparing a std::string with a null pointer is undefined. Were two rows to share a name, the
    // earlier would win.
    for (const Option& option : kOptions)
        if (arg == option.name || (option.shortName != nullptr && arg == option.shortName))
            return &option;
    // Null is an ordinary answer here, not an error; the caller decides what an unknown argument
    // means.
    return nullptr;
}

namespace {

// A switch without a default, so that a scope added without a heading is a compiler warning.
const char* ScopeTitle(Scope scope)
{
    switch (scope) {
    case Scope::Any:
        return "every command";
    case Scope::Apply:
        return "apply";
    case Scope::RawOrBatch:
        return "apply --raw and apply --out-dir";
    case Scope::Raw:
        return "apply --raw";
    case Scope::Image:
        return "apply on one image";
    case Scope::Images:
        return "apply on images and apply --out-dir";
    }
    // Reached only by a value outside the enumerators; it gives the function a result on every
    // path.
    return "";
}

}  // namespace

// One group per scope, in the order the table first uses it, so that no option can be left out
// of --help and the manual page.
std::vector<OptionGroup> HelpOptions()
{
    // Collects each scope once, at its first row. With the present table that gives Any, Apply,
    // Raw, RawOrBatch, Image, Images. Moving a row can therefore reorder the groups in --help.
    std::vector<Scope> groups;
    for (const Option& option : kOptions)
        if (std::find(groups.begin(), groups.end(), option.scope) == groups.end())
            groups.push_back(option.scope);
    std::vector<OptionGroup> help;
    for (const Scope group : groups) {
        // The group goes in empty and is filled through help.back(), which stays this group until
        // the next turn of the outer loop.
        help.push_back({ScopeTitle(group), {}});
        // Scans the whole table again for each group, since rows of one scope need not be
        // adjacent: --raw and --out-dir join --seed under Apply although other scopes lie between
        // them. Within a group the table's order is kept.
        for (const Option& option : kOptions) {
            if (option.scope != group)
                continue;
            // The short name goes in front, as in "-h, --help"; an option without one shows its
            // long name alone.
            std::string names = option.name;
            if (option.shortName != nullptr)
                names = std::string(option.shortName) + ", " + names;
            // Null texts become empty strings, as a std::string must not be built from a null
            // pointer. A switch such as --quiet has no value name.
            help.back().options.push_back(
                {names, option.valueName ? option.valueName : "", option.help ? option.help : ""});
        }
    }
    return help;
}

}  // namespace velfx
