// Parsing the velfx command line: global options anywhere, then a command and its operands.
#include "Cli.h"

#include "Errors.h"
#include "FrameBuffer.h"
#include "ImageFile.h"
#include "blend/Amount.h"
#include "velEffect/EffectCatalogue.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

namespace velfx {

namespace {

// Seeds and seed steps are stored as 32-bit values, so this bound on ParseNumber is what makes the
// casts to std::uint32_t in the option table lossless.
constexpr unsigned long long kMaxSeed = 0xFFFFFFFFull;
// The help text of --threads spells out "1 to 256" by hand, so a change here needs one there too.
constexpr unsigned long long kMaxThreads = 256;
constexpr unsigned long long kMaxFrame = std::numeric_limits<std::uint64_t>::max();

// Decimal digits only: no sign, no spaces, no base prefix. Throws UsageError outside
// `min` .. `max`.
unsigned long long ParseNumber(const std::string& text, unsigned long long max,
                               const std::string& what, unsigned long long min = 0)
{
    // Built up front because every failure below reports the same text, which names the option,
    // the accepted range and the input as it was typed.
    const std::string problem = what + " must be a number from " + std::to_string(min) +
                                " to " + std::to_string(max) + ", not '" + text + "'";
    // Without this test an empty text would skip the loop and come out as 0.
    if (text.empty())
        throw UsageError(problem);
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            throw UsageError(problem);
        // With max 256 and value 25, digit 6 passes, as (256 - 6) / 10 is 25, and gives 256; digit
        // 7 fails, as (256 - 7) / 10 is 24. The test digit > max has to come first: max - digit is
        // unsigned and would wrap for a max smaller than the digit.
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Checked before multiplying, so that a bound near 2^64 cannot wrap.
        if (digit > max || value > (max - digit) / 10)
            throw UsageError(problem);
        value = value * 10 + digit;
    }
    // The lower bound can only be tested once all digits are read, since the first digits of a
    // valid number may well be below it. Leading zeros are accepted, so "007" is 7.
    if (value < min)
        throw UsageError(problem);
    return value;
}

// An amount as velBlend takes it from text (blend/Amount.h), in velfx's words when it is none.
int ParseAmount(const std::string& text)
{
    // An empty optional means the text is no amount. The weight counts in 256ths, as the help text
    // describes it, so 50% stands for 128.
    const std::optional<int> weight = velBlend::AmountTextWeight(text);
    if (!weight)
        throw UsageError(std::string("--amount must be ") + velBlend::kAmountRule + ", not '" +
                         text + "'");
    return *weight;
}

// Fills in width and height only after every check has passed. The caller sets line.raw, which is
// what ParseApply looks at to choose the mode.
void ParseFrameSize(const std::string& text, CommandLine& line)
{
    const std::string problem = "--raw wants the frame size as WxH (for example 1920x1080), not '" +
                                text + "'";
    // The split is at the first x, so in "10x20x30" the second side is "20x30" and fails the digit
    // test below.
    const std::string::size_type x = text.find_first_of("xX");
    if (x == std::string::npos)
        throw UsageError(problem);
    const std::string w = text.substr(0, x);
    const std::string h = text.substr(x + 1);
    // These tests let std::stoull run without throwing: it would raise its own exceptions on an
    // empty text or an overflow, and would accept signs and leading spaces. Ten digits reach at
    // most 9999999999, far below 2^64. Leading zeros count towards the ten.
    for (const std::string* side : {&w, &h}) {
        if (side->empty() || side->find_first_not_of("0123456789") != std::string::npos ||
            side->size() > 10)
            throw UsageError(problem);
    }
    const unsigned long long width = std::stoull(w);
    const unsigned long long height = std::stoull(h);
    if (width == 0 || height == 0)
        throw UsageError("--raw " + text + ": width and height must be 1 or more");
    // An empty string means the size is acceptable. The check has to come before the casts to
    // long: the help text gives the limit as 536870904 pixels, and with both sides at least 1
    // neither can exceed that, so each fits even a 32-bit long.
    const std::string tooLarge = FrameSizeProblem(width, height);
    if (!tooLarge.empty())
        throw UsageError("--raw " + text + ": " + tooLarge);
    line.width = static_cast<long>(width);
    line.height = static_cast<long>(height);
}

// FIRST:COUNT, both decimal; COUNT is at least 1, as a range that asks for no frames can
// only be a mistake.
void ParseFrameRange(const std::string& text, CommandLine& line)
{
    // A second colon stays in the COUNT part, where ParseNumber rejects it as a non-digit.
    // "250:250" means frames 250 to 499.
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError("--frames wants FIRST:COUNT (for example 250:250), not '" + text + "'");
    line.rangeFirst = ParseNumber(text.substr(0, colon), kMaxFrame, "--frames' first frame");
    // The upper bound comes before the lower one in ParseNumber's parameters, so the final 1 is
    // the minimum and "5:0" is refused.
    line.rangeCount = ParseNumber(text.substr(colon + 1), kMaxFrame, "--frames' count", 1);
    // A separate flag is needed because 0 is a valid first frame and so cannot mean that no range
    // was given.
    line.frameRange = true;
}

// Both bounds are inclusive. The operands exclude the command word, but for apply they include
// EFFECT, so "apply EFFECT INPUT OUTPUT" has three. When there are too many, operands[most] is the
// first one beyond the limit.
void RequireOperands(const std::vector<std::string>& operands, std::size_t least,
                     std::size_t most, const char* usage)
{
    if (operands.size() < least)
        throw UsageError(std::string("missing operand; usage: ") + usage);
    if (operands.size() > most)
        throw UsageError("unexpected operand '" + operands[most] + "'; usage: " + usage);
}

// Where an option may appear.
enum class Scope {
    Any,          // every command
    // ParseApply refuses no option of this scope for the mode it is in. --raw and --out-dir belong
    // here because they are what selects the mode.
    Apply,        // apply, on images, batches and raw streams
    RawOrBatch,   // apply --raw and apply --out-dir
    Raw,          // apply --raw only
    // Refused with --raw and with --out-dir, whereas Images below is refused with --raw only.
    Image,        // apply on one image only
    Images,       // apply on image files and --out-dir batches
};

// What the option handlers write to. Help and version are flags apart from line.command because
// they are acted on only after all arguments have been read, so their position on the command line
// does not matter.
struct Parse {
    CommandLine line;
    bool help = false;
    bool version = false;
};

// One row of the table that drives parsing, the scope checks, the usage error of list and demo,
// and the help. A new option needs only a row here, plus whatever its handler stores into.
struct Option {
    const char* name;
    const char* shortName;  // null: none
    bool takesValue;
    Scope scope;
    // A plain function pointer, so the lambdas in the table cannot capture. It runs as soon as the
    // option is read, when the command may still be unknown, so it can check the value but not the
    // scope. When an option is repeated, the later value overwrites the earlier one.
    void (*apply)(Parse& parse, const std::string& value);
    // What --help and the manual page say of it: the value's name, and one sentence or two.
    const char* valueName = nullptr;
    // Written as running text without line breaks, since FormatOption splits it at white space and
    // wraps it.
    const char* help = nullptr;
};

// Every option velfx knows. The apply options come in the order the usage error of list and
// demo names them.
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
         // ReadOptions only makes sure that a value is present, so "--plugin=" arrives here with
         // an empty one.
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
         // With seed N = 5, step K = 3 and first frame F = 10, frame i = 2 of the stream gets seed
         // 5 + 12 x 3 = 41 by the formula in the help text.
         p.line.seedStep = static_cast<std::uint32_t>(ParseNumber(value, kMaxSeed, "--seed-step"));
     }, "K",
     "frame i of the stream renders with seed N + (F + i) x K, mod 2^32 (default 1)"},
    {"--first-frame", nullptr, true, Scope::Raw,
     [](Parse& p, const std::string& value) {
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
         // The last argument is the minimum, so 0 is refused and cannot be used to ask for the
         // default.
         p.line.threads = static_cast<unsigned>(ParseNumber(value, kMaxThreads, "--threads", 1));
     }, "T",
     "render up to T images or frames at once, 1 to 256 (default: one per processor velfx "
     "may run on, and for --raw at most 4)"},
    {"--raw", nullptr, true, Scope::Apply,
     [](Parse& p, const std::string& value) {
         ParseFrameSize(value, p.line);
         p.line.raw = true;
     }, "WxH",
     "render a stream of raw W x H frames of 4-byte pixels instead of images"},
    {"--format", nullptr, true, Scope::Image,
     [](Parse& p, const std::string& value) {
         // Folds ASCII letters by hand, which keeps the result independent of the locale. "JPG"
         // becomes "jpg" and then "jpeg", so only "png" or "jpeg" is stored, while the error
         // quotes the value as typed.
         std::string folded;
         for (char c : value)
             folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
         if (folded == "jpg")
             folded = "jpeg";
         if (folded != "png" && folded != "jpeg")
             throw UsageError("--format wants png or jpeg, not '" + value + "'");
         p.line.format = folded;
     }, "png|jpeg",
     "write one image in this format, whatever OUTPUT's name says"},
    {"--out-dir", nullptr, true, Scope::Apply,
     [](Parse& p, const std::string& value) {
         // ParseApply takes an empty outDir to mean that the option was not given, so an empty
         // value let through here would turn a batch into a run on one image.
         if (value.empty())
             throw UsageError("--out-dir needs a folder");
         p.line.outDir = value;
     }, "DIR",
     "render every IMAGE into DIR, under the image's own file name"},
    {"--png-compression", nullptr, true, Scope::Images,
     [](Parse& p, const std::string& value) {
         p.line.pngCompression =
             static_cast<int>(ParseNumber(value, kMaxPngCompression, "--png-compression"));
     }, "C",
     "write PNG with zlib level C, 0 (none) to 9 (smallest), and libpng's choice of filter "
     "(default: fast, zlib's quickest level, one filter, run-length matching)"},
};
// Taken from the array itself, so the bitset of seen options and the loops over the table follow
// when a row is added.
constexpr std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

// Matches whole names only: there are no abbreviations, and "-qh" is not read as two short
// options. Any "=value" must already be cut off. The result points into kOptions, which
// ReadOptions relies on to compute the option's index.
const Option* FindOption(const std::string& arg)
{
    for (const Option& option : kOptions)
        if (arg == option.name || (option.shortName != nullptr && arg == option.shortName))
            return &option;
    return nullptr;
}

// "--a, --b and --c": the options that belong to apply.
std::string ApplyOptionNames()
{
    std::vector<const char*> names;
    for (const Option& option : kOptions)
        if (option.scope != Scope::Any)
            names.push_back(option.name);
    std::string text;
    // The test for the first name comes before the one for the last, so a single name gets neither
    // a comma nor an "and".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

// Which options the command line gave, by their place in kOptions.
using SeenOptions = std::bitset<kOptionCount>;

// Sorts the arguments into options, applied as they come, and the command's words.
std::vector<std::string> ReadOptions(int argc, char** argv, Parse& parse, SeenOptions& seen)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is an operand, meaning stdin or stdout. After "--" every argument is a word,
        // which is the way to pass a file name that starts with a dash.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed; a second one is caught by the test above and kept as a
        // word.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        // Kept apart from the value, because "--seed=" does give a value, an empty one, and must
        // not take the next argument instead.
        bool hasValue = false;
        const std::string::size_type equals = arg.find('=');
        // Only long options are split, and at the first "=", so "--plugin=a=b" gives the path
        // "a=b". The value has to be copied out before arg is cut down to the name.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            hasValue = true;
        }
        const Option* option = FindOption(arg);
        if (option == nullptr)
            throw UsageError("unknown option '" + arg + "' (see velfx --help)");
        // The next argument is taken whatever it looks like: in "--seed --quiet" the text
        // "--quiet" becomes the seed, which ParseNumber then refuses. Advancing i keeps the value
        // from being read again as an argument.
        if (option->takesValue && !hasValue) {
            if (i + 1 >= argc)
                throw UsageError("option " + arg + " needs a value");
            value = argv[++i];
        }
        option->apply(parse, value);
        if (hasValue && !option->takesValue)
            throw UsageError("option " + arg + " takes no value");
        // The pointer's offset in kOptions is the option's bit, and the scope checks use the same
        // index to find its row.
        seen.set(static_cast<std::size_t>(option - kOptions));
    }
    return words;
}

// Decides between raw stream, batch and single image from line.raw and line.outDir, so all options
// must have been applied before. Misplaced options are reported before the operands are counted,
// since a wrong mode often makes the count wrong as well.
void ParseApply(const std::vector<std::string>& operands, const SeenOptions& seen,
                CommandLine& line)
{
    line.command = Command::Apply;
    if (line.raw || !line.outDir.empty())
        for (std::size_t i = 0; i < kOptionCount; ++i)
            if (seen[i] && kOptions[i].scope == Scope::Image)
                throw UsageError(std::string(kOptions[i].name) +
                                 " applies to one image only (apply EFFECT INPUT OUTPUT); " +
                                 (line.raw ? "raw streams have no format"
                                           : "a batch writes each image in its name's format"));
    if (line.raw) {
        if (!line.outDir.empty())
            throw UsageError("--out-dir renders image files, not raw streams");
        for (std::size_t i = 0; i < kOptionCount; ++i)
            if (seen[i] && kOptions[i].scope == Scope::Images)
                throw UsageError(std::string(kOptions[i].name) +
                                 " applies to image files, not raw streams");
        // The counts include EFFECT, so one operand is enough and both streams then default to
        // "-".
        RequireOperands(operands, 1, 3, "velfx apply EFFECT --raw WxH [INPUT|-] [OUTPUT|-]");
        line.input = operands.size() > 1 ? operands[1] : "-";
        line.output = operands.size() > 2 ? operands[2] : "-";
        // Tells a "-" that was typed from the default one: the help text promises that frames go
        // to a terminal only when OUTPUT is given as "-".
        line.outputGiven = operands.size() > 2;
    } else {
        // Of the raw options given, the one latest in the table is named.
        for (std::size_t i = kOptionCount; i-- > 0;)
            if (seen[i] && kOptions[i].scope == Scope::Raw)
                throw UsageError(std::string(kOptions[i].name) +
                                 " applies to raw streams only (apply --raw WxH)");
        if (!line.outDir.empty()) {
            // Passing the actual count as the upper limit means there is none; only EFFECT and at
            // least one image are required.
            RequireOperands(operands, 2, operands.size(),
                            "velfx apply EFFECT --out-dir DIR IMAGE...");
            // The first operand is EFFECT, so the images start at the second. In this mode
            // line.input and line.output are left as they were.
            line.images.assign(operands.begin() + 1, operands.end());
        } else {
            for (std::size_t i = 0; i < kOptionCount; ++i)
                if (seen[i] && kOptions[i].scope == Scope::RawOrBatch)
                    throw UsageError(std::string(kOptions[i].name) +
                                     " applies to raw streams and --out-dir batches only");
            RequireOperands(operands, 3, 3, "velfx apply EFFECT INPUT OUTPUT");
            line.input = operands[1];
            line.output = operands[2];
        }
    }
    // Each branch above has called RequireOperands with a minimum of at least 1, so operands[0]
    // exists here. The effect is kept as text and not looked up.
    line.effect = operands[0];
}

}  // namespace

// Reads all options first, then interprets the remaining words, the first of which is the command.
// Input that breaks the rules ends in a UsageError.
CommandLine ParseCommandLine(int argc, char** argv)
{
    Parse parse;
    SeenOptions seen;
    const std::vector<std::string> words = ReadOptions(argc, argv, parse, seen);
    CommandLine& line = parse.line;
    // Tested before the command, so "velfx --help" needs none and a wrong command beside it is
    // ignored. An unknown option or a bad value still fails, because ReadOptions has already run.
    // Help wins when both are given.
    if (parse.help || parse.version) {
        line.command = parse.help ? Command::Help : Command::Version;
        return line;
    }
    if (words.empty())
        throw UsageError("no command given (see velfx --help)");

    const std::string command = words.front();
    const std::vector<std::string> operands(words.begin() + 1, words.end());
    if (command == "apply") {
        ParseApply(operands, seen, line);
        return line;
    }
    // Comes before the option check, so that the message below can only name list or demo.
    if (command != "list" && command != "demo")
        throw UsageError("unknown command '" + command + "' (see velfx --help)");
    for (std::size_t i = 0; i < kOptionCount; ++i)
        if (seen[i] && kOptions[i].scope != Scope::Any)
            throw UsageError(ApplyOptionNames() + " belong to apply, not " + command);
    if (command == "list") {
        line.command = Command::List;
        RequireOperands(operands, 0, 0, "velfx list");
    } else {
        line.command = Command::Demo;
        RequireOperands(operands, 0, 1, "velfx demo [DIR]");
        // Without an operand demoDir keeps the value that CommandLine starts with.
        if (!operands.empty())
            line.demoDir = operands[0];
    }
    return line;
}

// HelpText reads this line by line and indents each by two spaces, so the text is wrapped by hand
// with room for that.
const char* HelpUsage()
{
    return "velfx list\n"
           "velfx apply EFFECT INPUT OUTPUT [--seed N] [--amount A] [--format png|jpeg]\n"
           "            [--png-compression C]\n"
           "velfx apply EFFECT --out-dir DIR [--seed N] [--amount A] [--threads T]\n"
           "            [--png-compression C] IMAGE...\n"
           "velfx apply EFFECT --raw WxH [--seed N] [--amount A] [--seed-step K]\n"
           "            [--first-frame F] [--frames F:N] [--manifest FILE] [--threads T]\n"
           "            [INPUT|-] [OUTPUT|-]\n"
           "velfx demo [DIR]\n";
}

const char* HelpDescription()
{
    // The VEL_ macros are joined to the text as adjacent string literals, so they must expand to
    // literals, and their lengths count in the hand-made line breaks. As an example of the mixing
    // formula: at 50% w is 128, and a result byte of 200 over an input byte of 100 gives (25600 +
    // 12800 + 128) / 256, rounded down to 150.
    return "EFFECT is an index or a name from 'velfx list', in any case, with space, '-' and\n"
           "'_' alike (2, splash, film-gain, \"" VEL_FILM_GRAIN_NAME "\"; film-grain is "
           VEL_FILM_GRAIN_NAME " too).\n"
           "\n"
           "apply on images reads PNG or JPEG (told apart by content; - is stdin) and writes\n"
           "PNG or JPEG by --format, else by OUTPUT's extension (.png, .jpg, .jpeg), else, for\n"
           "an OUTPUT written as the data comes (- for stdout, a descriptor, a FIFO or a\n"
           "device), in the input's format. --seed N (0 to 4294967295, default 0) seeds the\n"
           "random effects. Their patterns repeat with a period: " VEL_FILM_GRAIN_NAME " every "
           VEL_FILM_GRAIN_PERIOD "\nseeds (2^" VEL_FILM_GRAIN_PERIOD_LOG2 "), " VEL_SPLASH_NAME
           " every " VEL_SPLASH_PERIOD " (2^" VEL_SPLASH_PERIOD_LOG2 "); seeds N and N + period"
           " render the same\n"
           "frame.\n"
           "\n"
           "--amount A (a fraction from 0 to 1, or a percentage such as 50%; default 1) mixes\n"
           "the effect's result with the input: with w = A x 256 rounded, every byte, alpha\n"
           "too, becomes (result x w + input x (256 - w) + 128) / 256, rounded down. 1 is\n"
           "the effect alone, 0 the input unchanged.\n"
           "\n"
           "PNG output is written fast by default: zlib's quickest level, one filter and\n"
           "run-length matching, which keep photographs about the size libpng's defaults\n"
           "make of them and flat drawings larger. --png-compression C (0 to 9) uses zlib\n"
           "level C with libpng's choice of filter instead: 6 is libpng's default, 9 the\n"
           "smallest and slowest, 0 stores the pixels uncompressed. The pixels are the same\n"
           "either way.\n"
           "\n"
           "apply --out-dir DIR renders every IMAGE to DIR under the IMAGE's own file name,\n"
           "in the format that name's extension asks for, each with seed N. --threads T\n"
           "renders T images at once. A failed image is reported and the rest go on; the\n"
           "exit status is then 1. Names that clash, or an output that would replace an\n"
           "input, stop the batch before anything is written.\n"
           "\n"
           "apply --raw WxH renders a stream of W x H frames of 4-byte pixels (such as ffmpeg's\n"
           "bgra or rgba), back to back, from INPUT or stdin to OUTPUT or stdout. Frame i\n"
           "renders with seed N + (F + i) x K (mod 2^32), K = --seed-step (default 1), F =\n"
           "--first-frame (default 0), so a segment that starts at frame F of a video\n"
           "renders as it would in one whole run. --threads T renders up to T frames at\n"
           "once; the output is the same for every T. Frames go to a terminal only\n"
           "when OUTPUT is given as -. A K other than 0 that is a multiple of the effect's\n"
           "period (see --seed) gives every frame the same pattern: velfx warns, and renders.\n"
           "An empty input gives an empty output.\n"
           "\n"
           "--frames F:N renders frames F to F + N - 1 of the file INPUT (fewer where the\n"
           "file ends), each with the seed it has in the whole file, for a job of a render\n"
           "farm. It fails when the file holds no frame F, when INPUT is no file (a pipe),\n"
           "or when the file ends inside a frame of the range.\n"
           "\n"
           "Frames may have at most 536870904 pixels. An existing OUTPUT file is replaced\n"
           "once the new content is complete; a failed run leaves it as it was.\n"
           "\n"
           "demo writes a built-in test card, one PNG per effect and a contact sheet to DIR\n"
           "(default velfx-demo).\n";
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
    // Reached only for a value that is none of the enumerators.
    return "";
}

}  // namespace

// One group per scope, in the order the table first uses it, so that no option can be left out
// of --help and the manual page.
std::vector<OptionGroup> HelpOptions()
{
    // With the present table the order is Any, Apply, Raw, RawOrBatch, Image, Images. Moving a row
    // can therefore reorder the headings in the help.
    std::vector<Scope> groups;
    for (const Option& option : kOptions)
        if (std::find(groups.begin(), groups.end(), option.scope) == groups.end())
            groups.push_back(option.scope);
    std::vector<OptionGroup> help;
    for (const Scope group : groups) {
        help.push_back({ScopeTitle(group), {}});
        // Goes through the whole table for each group, so options of one scope need not be
        // neighbours: --raw and --out-dir still land beside --seed.
        for (const Option& option : kOptions) {
            if (option.scope != group)
                continue;
            std::string names = option.name;
            if (option.shortName != nullptr)
                names = std::string(option.shortName) + ", " + names;
            // Null pointers become empty strings, because a std::string must not be built from
            // null and FormatOption recognises a missing value name by its being empty.
            help.back().options.push_back({names, option.valueName ? option.valueName : "",
                                           option.help ? option.help : ""});
        }
    }
    return help;
}

namespace {

// Options' texts start in this column and end before kHelpWidth.
constexpr std::size_t kHelpTextColumn = 24;
// An exclusive limit: the longest line that wrapping produces has 79 characters.
constexpr std::size_t kHelpWidth = 80;

// "  -q, --quiet" or "  --seed N", then the text, wrapped; a label that reaches the text's
// column gets a line of its own.
std::string FormatOption(const OptionHelp& option)
{
    std::string out;
    std::string line = "  " + option.names + (option.value.empty() ? "" : " " + option.value);
    // The extra 1 reserves a space between label and text. A label of 23 characters stays on the
    // text's line, one of 24 moves to its own.
    if (line.size() + 1 > kHelpTextColumn) {
        out += line + "\n";
        line.clear();
    }
    std::istringstream words(option.text);
    std::string word;
    bool lineHasText = false;
    while (words >> word) {
        // The sum is the line's length with a space and the word added. The lineHasText test keeps
        // a word too long for the width from causing a break before any text; it is placed on its
        // line and runs over.
        if (lineHasText && line.size() + 1 + word.size() >= kHelpWidth) {
            out += line + "\n";
            line.clear();
            lineHasText = false;
        }
        // The first word of a line pads it to the text column instead of adding one space. That
        // fills up after the label or, on a continuation line, from the start. It cannot cut a
        // label short, since longer ones were moved out above.
        if (lineHasText)
            line += ' ';
        else
            line.resize(kHelpTextColumn, ' ');
        line += word;
        lineHasText = true;
    }
    return out + line + "\n";
}

}  // namespace

const char* HelpText()
{
    // Built once, on the first call, and kept for the rest of the run, which is what keeps the
    // returned pointer valid after the function ends.
    static const std::string text = [] {
        std::string out = "usage:\n";
        std::istringstream usage(HelpUsage());
        // std::getline drops each newline, so it is added back. The newline at the end of the
        // usage text does not produce an extra empty line.
        for (std::string line; std::getline(usage, line);)
            out += "  " + line + "\n";
        out += std::string("\n") + HelpDescription();
        for (const OptionGroup& group : HelpOptions()) {
            out += std::string("\noptions of ") + group.title + ":\n";
            for (const OptionHelp& option : group.options)
                out += FormatOption(option);
        }
        // This only states the exit codes; the code that sets them has to be kept in step by hand.
        out += "\nexit status: 0 done, 1 failed, 2 usage error\n";
        return out;
    }();
    return text.c_str();
}

}  // namespace velfx
