// velfx's manual page and --help, both made from the option table: the page must show every
// option --help lists, with its value, and what readers of a manual look for in it.
#include "cli/Cli.h"
#include "cli/RawJob.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Trimmed(const std::string& line)
{
    const std::string::size_type first = line.find_first_not_of(' ');
    const std::string::size_type last = line.find_last_not_of(' ');
    return first == std::string::npos ? "" : line.substr(first, last - first + 1);
}

// "--seed N" of "  --seed N          the seed ...": what --help prints before an option's text.
std::vector<std::string> HelpOptionLabels(const std::string& help)
{
    std::vector<std::string> labels;
    bool inOptions = false;
    for (const std::string& line : Lines(help)) {
        if (line.rfind("options of ", 0) == 0)
            inOptions = true;
        else if (line.empty())
            inOptions = false;
        else if (inOptions && line.rfind("  -", 0) == 0)
            labels.push_back(line.substr(2, line.find("  ", 2) - 2));
    }
    return labels;
}

}  // namespace

TEST(VelfxManual, ShowsEveryOptionOfHelpWithExamplesAndTheModulesFolder)
{
    REQUIRE_PROGRAM(man, "man");
    const ProgramResult help = RunProgram(VELFX_PATH, {"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // Wide enough that no tag or path is broken across lines.
    const ProgramResult page =
        RunProgram("/usr/bin/env", {"MANWIDTH=250", man, "-l", VELFX_MAN_PAGE});
    ASSERT_EQ(page.status, 0) << page.err;

    std::set<std::string> pageLines;
    for (const std::string& line : Lines(page.out))
        pageLines.insert(Trimmed(line));
    for (const char* heading : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                                "EXAMPLES"})
        EXPECT_EQ(pageLines.count(heading), 1u) << heading << " is not a heading of\n" << page.out;

    const std::vector<std::string> labels = HelpOptionLabels(help.out);
    ASSERT_GE(labels.size(), 10u) << help.out;
    // The option of a scope of its own, once left out of --help and so of the page.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "--format png|jpeg"), labels.end()) << help.out;
    for (const std::string& label : labels)
        EXPECT_EQ(pageLines.count(label), 1u) << "'" << label << "' is no option of\n" << page.out;

    EXPECT_NE(page.out.find(VEL_MAN_MODULE_FOLDER "/velEffect.eft"), std::string::npos)
        << page.out;
    EXPECT_EQ(page.out.find("triplet"), std::string::npos) << page.out;
}

TEST(VelfxManual, EveryOptionIsExplainedAndTheRawThreadDefaultIsTheCodes)
{
    std::string threads;
    for (const velfx::OptionGroup& group : velfx::HelpOptions())
        for (const velfx::OptionHelp& option : group.options) {
            EXPECT_FALSE(option.text.empty()) << option.names << " has no help text";
            if (option.names == "--threads")
                threads = option.text;
        }
    EXPECT_NE(threads.find("for --raw at most " + std::to_string(velfx::kRawStreamThreads)),
              std::string::npos)
        << threads;
}
