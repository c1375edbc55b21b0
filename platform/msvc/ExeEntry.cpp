// The entry point of every console program of the MSVC-ABI build: msvcrt parses the command
// line, the image's C++ initialisers run, then main; msvcrt's exit flushes stdio and runs the
// program's atexit handlers (its static destructors among them).
#include "Initializers.h"

#include <cstdlib>

namespace {
struct StartupInfo {
    int newMode;
};
}  // namespace

extern "C" __declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** env,
                                                           int expandWildcards, StartupInfo* info);

int main(int argc, char** argv);

extern "C" int mainCRTStartup()
{
    int argc = 0;
    char** argv = nullptr;
    char** env = nullptr;
    StartupInfo info = {0};
    if (__getmainargs(&argc, &argv, &env, 0, &info) != 0)
        std::abort();
    RunInitializers();
    std::exit(main(argc, argv));
}
