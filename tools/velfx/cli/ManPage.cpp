// velfx_manpage TEMPLATE OUTPUT: the manual page, made at build time from the template and
// velfx's --help texts, so that the page and --help cannot say different things.
#include "cli/Cli.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Text as roff reads it literally: a backslash and a hyphen escaped (a bare '-' may become a
// hyphen, which a reader cannot paste into a shell), and a line that would read as a request
// made plain.
std::string Roff(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string Synopsis()
{
    return ".nf\n" + Roff(velfx::HelpUsage()) + ".fi\n";
}

// A paragraph each.
std::string Description()
{
    std::string out;
    std::istringstream lines(velfx::HelpDescription());
    bool paragraphOpen = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            paragraphOpen = false;
            continue;
        }
        if (!paragraphOpen)
            out += ".PP\n";
        paragraphOpen = true;
        out += Roff(line) + "\n";
    }
    return out;
}

std::string Options()
{
    std::string out;
    for (const velfx::OptionGroup& group : velfx::HelpOptions()) {
        out += ".SS \"Options of " + std::string(group.title) + "\"\n";
        for (const velfx::OptionHelp& option : group.options) {
            // The tag is one line: the names in bold, the value's name in italics.
            if (option.value.empty())
                out += ".TP\n.B " + Roff(option.names) + "\n";
            else
                out += ".TP\n.BI \"" + Roff(option.names) + " \" " + Roff(option.value) + "\n";
            out += Roff(option.text) + "\n";
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: velfx_manpage TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "velfx_manpage: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream page;
    int filled = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == ".\\\" velfx_manpage: synopsis")
            page << Synopsis(), ++filled;
        else if (line == ".\\\" velfx_manpage: description")
            page << Description(), ++filled;
        else if (line == ".\\\" velfx_manpage: options")
            page << Options(), ++filled;
        else
            page << line << "\n";
    }
    if (filled != 3) {
        std::cerr << "velfx_manpage: " << argv[1] << " lacks a line to fill in\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << page.str();
    out.close();
    if (!out) {
        std::cerr << "velfx_manpage: cannot write " << argv[2] << "\n";
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
