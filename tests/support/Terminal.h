// A program run with its stderr on a pseudo-terminal of the test's own, which the test reads
// as a user's screen.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// How the program's stdin and stderr are set up for one run; stdout is /dev/null.
struct Terminal {
    std::string stdinFile;   // opened as stdin; empty: /dev/null, unless piped
    std::string pipedStdin;  // when not empty, fed through a pipe as stdin
    std::string stderrFile;  // stderr goes to this file instead of the terminal
    unsigned short columns = 0;  // the terminal's width; 0: it says none
};

struct TerminalRun {
    int status = -1;
    std::string screen;  // every byte the program wrote to the terminal
};

// Runs `program` with `args` as `how` says and collects what reaches the terminal. Killed
// after a minute, which fails the test.
TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                          const Terminal& how = {});

}  // namespace testsupport
