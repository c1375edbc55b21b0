// velfx --help: the synopsis and the description as written, then the option table's groups,
// each option's text wrapped to the terminal's usual width.
#include "cli/Cli.h"
#include "velEffect/EffectCatalogue.h"

#include <sstream>
#include <string>

namespace velfx {

// Holds the wording of velfx --help and assembles it. HelpText indents the synopsis, appends the
// description as it stands, then adds the groups from HelpOptions, with FormatOption laying out
// each entry in two columns. The manual page generator reads the same synopsis, description and
// options but not the assembled text, so layout meant for the terminal alone belongs in HelpText
// or FormatOption, not in the shared strings.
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

// The line breaks here are final, as HelpText does not wrap this text again; an edit has to keep
// the lines short by hand. An empty line matters to the manual page too, where it ends one
// paragraph and makes the next line open another. The text must end in a newline, because HelpText
// adds just one more to get the blank line before the first option group.
const char* HelpDescription()
{
    // The VEL_ names are joined to the text by the compiler, so they must be string literals, not
    // numbers, and a longer value lengthens its line. To check the --amount formula: 50% gives w =
    // 128, so a result byte of 200 over an input byte of 100 becomes (25600 + 12800 + 128) / 256 =
    // 150.5, rounded down to 150. For the seeds, N = 4294967295 with K = 1 gives frame 1 the seed
    // 0, by the wrap at 2^32.
    return "EFFECT is an index or a name from 'velfx list', in any case, with space, '-' and\n"
           "'_' alike (2, splash, film-gain, \"" VEL_FILM_GRAIN_NAME
           "\"; film-grain is " VEL_FILM_GRAIN_NAME " too).\n"
           "\n"
           "apply on images reads PNG or JPEG (told apart by content; - is stdin) and writes\n"
           "PNG or JPEG by --format, else by OUTPUT's extension (.png, .jpg, .jpeg), else, for\n"
           "an OUTPUT written as the data comes (- for stdout, a descriptor, a FIFO or a\n"
           "device), in the input's format. --seed N (0 to 4294967295, default 0) seeds the\n"
           "random effects. Their patterns repeat with a period: " VEL_FILM_GRAIN_NAME
           " every " VEL_FILM_GRAIN_PERIOD "\nseeds (2^" VEL_FILM_GRAIN_PERIOD_LOG2
           "), " VEL_SPLASH_NAME " every " VEL_SPLASH_PERIOD " (2^" VEL_SPLASH_PERIOD_LOG2
           "); seeds N and N + period"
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

// Options' texts start in this column and end before kHelpWidth.
constexpr std::size_t kHelpTextColumn = 24;
// The longest wrapped line has 79 characters, which leaves 55 for the text after the 24 columns of
// indentation.
constexpr std::size_t kHelpWidth = 80;

// "  -q, --quiet" or "  --seed N", then the text, wrapped; a label that reaches the text's
// column gets a line of its own.
std::string FormatOption(const OptionHelp& option)
{
    std::string out;
    std::string line = "  " + option.names + (option.value.empty() ? "" : " " + option.value);
    // At least one space must separate label and text, so 23 characters is the longest label that
    // shares its line. "  --png-compression C" has 21 and fits; one of 24 would touch the text.
    if (line.size() + 1 > kHelpTextColumn) {
        out += line + "\n";
        line.clear();
    }
    // Reading word by word turns any run of spaces or newlines in the text into a single break, so
    // the option table may format its texts freely.
    std::istringstream words(option.text);
    std::string word;
    bool lineHasText = false;
    while (words >> word) {
        // The 1 is the space before the word: on a line of 70 characters a word of 8 makes 79 and
        // stays, one of 9 makes 80 and moves down. Without the lineHasText test, a word too long
        // for the column would first push out a line with no text; as it is, such a word overruns
        // the width on its own line.
        if (lineHasText && line.size() + 1 + word.size() >= kHelpWidth) {
            out += line + "\n";
            line.clear();
            lineHasText = false;
        }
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
    // Built on the first call and kept for the rest of the run, because the caller gets a pointer
    // into this string; a local one would leave it dangling.
    static const std::string text = [] {
        std::string out = "usage:\n";
        std::istringstream usage(HelpUsage());
        // The synopsis ends in a newline, after which getline finds no further line, so no
        // indented empty line follows.
        for (std::string line; std::getline(usage, line);)
            out += "  " + line + "\n";
        out += std::string("\n") + HelpDescription();
        for (const OptionGroup& group : HelpOptions()) {
            out += std::string("\noptions of ") + group.title + ":\n";
            for (const OptionHelp& option : group.options)
                out += FormatOption(option);
        }
        // These numbers are written out, not taken from the kExit constants, so a change to either
        // must be made in both.
        out += "\nexit status: 0 done, 1 failed, 2 usage error\n";
        return out;
    }();
    return text.c_str();
}

}  // namespace velfx
