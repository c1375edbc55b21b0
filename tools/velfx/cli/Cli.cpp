// Parsing the velfx command line: global options anywhere, then a command and its operands.
#include "cli/Cli.h"

#include "cli/Options.h"
#include "io/Failure.h"

#include <string>
#include <vector>

namespace velfx {

namespace {

// Turns argv into a CommandLine, or throws UsageError at the first thing that does not fit.
// ReadOptions goes through the arguments once, applies each option to the shared Parse and marks
// it in SeenOptions; what remains is the command and its operands. Options may stand before or
// after the command, so whether they suit it is checked only afterwards, by asking Given for one
// with an unsuitable scope. RequireOperands has to run before operands are indexed, since it is
// what proves that they exist.
void RequireOperands(const std::vector<std::string>& operands, std::size_t least, std::size_t most,
                     const char* usage)
{
    if (operands.size() < least)
        throw UsageError(std::string("missing operand; usage: ") + usage);
    if (operands.size() > most)
        throw UsageError("unexpected operand '" + operands[most] + "'; usage: " + usage);
}

// "--a, --b and --c": the options that belong to apply.
std::string ApplyOptionNames()
{
    std::vector<const char*> names;
    for (std::size_t i = 0; i < kOptionCount; ++i)
        if (kOptions[i].scope != Scope::Any)
            names.push_back(kOptions[i].name);
    std::string text;
    // The separator goes in front of a name: none before the first, " and " before the last, so
    // two names read "--a and --b".
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

// Which options the command line gave, by their place in kOptions.
using SeenOptions = std::vector<bool>;

enum class Pick { First, Last };

// Of the options given, the first in the table (or the last) whose scope `inScope` accepts;
// null when none was given.
template <typename InScope>
const Option* Given(const SeenOptions& seen, InScope inScope, Pick pick = Pick::First)
{
    const Option* found = nullptr;
    // The search follows the table's order, not the command line's. First stops at the first
    // match; Last runs to the end, a later match replacing an earlier one.
    for (std::size_t i = 0; i < kOptionCount && (found == nullptr || pick == Pick::Last); ++i)
        if (seen[i] && inScope(kOptions[i].scope))
            found = &kOptions[i];
    return found;
}

// Makes the test that Given applies to a scope. The scope is captured by value because the lambda
// outlives this call.
auto Is(Scope scope)
{
    return [scope](Scope given) { return given == scope; };
}

// Sorts the arguments into options, applied as they come, and the command's words.
std::vector<std::string> ReadOptions(int argc, char** argv, Parse& parse, SeenOptions& seen)
{
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is an operand, as it names stdin or stdout, and so is an empty argument.
        // After "--" even "-x.png" lands here.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        const std::string::size_type equals = arg.find('=');
        // Only long options split, and at the first '=': "--seed=7" becomes "--seed" and "7",
        // while "-q=1" is looked up whole. "--seed=" counts as having a value, an empty one, so
        // the next argument is not consumed.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            hasValue = true;
        }
        const Option* option = FindOption(arg);
        if (option == nullptr)
            throw UsageError("unknown option '" + arg + "' (see velfx --help)");
        if (option->takesValue && !hasValue) {
            if (i + 1 >= argc)
                throw UsageError("option " + arg + " needs a value");
            // Takes the next argument whatever it looks like, so a value may begin with '-'; the
            // increment keeps the loop from reading it again as an option or operand.
            value = argv[++i];
        }
        option->apply(parse, value);
        if (hasValue && !option->takesValue)
            throw UsageError("option " + arg + " takes no value");
        // The pointer's distance from the start of kOptions is the option's index, so FindOption
        // must return an entry of that table, not a copy.
        seen[static_cast<std::size_t>(option - kOptions)] = true;
    }
    return words;
}

// Three forms share this command: a raw stream, an --out-dir batch and a single image. Each
// rejects the options of the others before counting operands, so a misplaced option is reported
// ahead of a missing operand.
void ParseApply(const std::vector<std::string>& operands, const SeenOptions& seen,
                CommandLine& line)
{
    line.command = Command::Apply;
    if (line.raw || !line.outDir.empty())
        if (const Option* option = Given(seen, Is(Scope::Image)))
            throw UsageError(std::string(option->name) +
                             " applies to one image only (apply EFFECT INPUT OUTPUT); " +
                             (line.raw ? "raw streams have no format"
                                       : "a batch writes each image in its name's format"));
    if (line.raw) {
        if (!line.outDir.empty())
            throw UsageError("--out-dir renders image files, not raw streams");
        if (const Option* option = Given(seen, Is(Scope::Images)))
            throw UsageError(std::string(option->name) +
                             " applies to image files, not raw streams");
        RequireOperands(operands, 1, 3, "velfx apply EFFECT --raw WxH [INPUT|-] [OUTPUT|-]");
        // With "2 in.raw" as operands the input is in.raw and the output falls back to stdout.
        // outputGiven then stays false, which tells this apart from an explicit "-".
        line.input = operands.size() > 1 ? operands[1] : "-";
        line.output = operands.size() > 2 ? operands[2] : "-";
        line.outputGiven = operands.size() > 2;
    } else {
        // Of the raw options given, the one latest in the table is named.
        if (const Option* option = Given(seen, Is(Scope::Raw), Pick::Last))
            throw UsageError(std::string(option->name) +
                             " applies to raw streams only (apply --raw WxH)");
        if (!line.outDir.empty()) {
            // Passing the actual count as the maximum means no upper limit; the minimum of 2 is
            // the effect and one image.
            RequireOperands(operands, 2, operands.size(),
                            "velfx apply EFFECT --out-dir DIR IMAGE...");
            line.images.assign(operands.begin() + 1, operands.end());
        } else {
            if (const Option* option = Given(seen, Is(Scope::RawOrBatch)))
                throw UsageError(std::string(option->name) +
                                 " applies to raw streams and --out-dir batches only");
            RequireOperands(operands, 3, 3, "velfx apply EFFECT INPUT OUTPUT");
            line.input = operands[1];
            line.output = operands[2];
        }
    }
    // Each branch above has required at least one operand, so the first exists.
    line.effect = operands[0];
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv)
{
    Parse parse;
    SeenOptions seen(kOptionCount);
    const std::vector<std::string> words = ReadOptions(argc, argv, parse, seen);
    CommandLine& line = parse.line;
    // Comes before the command checks, so "velfx --help" needs no command, and help wins when both
    // are given. A bad option still throws, since ReadOptions has already run.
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
    if (command != "list" && command != "demo")
        throw UsageError("unknown command '" + command + "' (see velfx --help)");
    // Only list and demo get this far, and they accept just the options of scope Any.
    if (Given(seen, [](Scope scope) { return scope != Scope::Any; }))
        throw UsageError(ApplyOptionNames() + " belong to apply, not " + command);
    if (command == "list") {
        line.command = Command::List;
        RequireOperands(operands, 0, 0, "velfx list");
    } else {
        line.command = Command::Demo;
        RequireOperands(operands, 0, 1, "velfx demo [DIR]");
        // Without an operand, demoDir keeps the default set in CommandLine.
        if (!operands.empty())
            line.demoDir = operands[0];
    }
    return line;
}

}  // namespace velfx
