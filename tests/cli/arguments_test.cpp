// velfx's arguments as they reach its messages, and where it looks for the module without /proc.
#include "LoadedModule.h"
#include "ModuleRender.h"
#include "PngFiles.h"
#include "RunProgram.h"
#include "VelfxRuns.h"

#include <gtest/gtest.h>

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

namespace {

using namespace velfxruns;

class VelfxArguments : public VelfxFolderTest {};

// Messages that echo an argument stay one line, with control characters shown, not obeyed.
TEST_F(VelfxArguments, EchoedArgumentsAreEscaped)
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

// Without /proc velfx cannot tell where it is installed. It never takes the working folder
// for its own then: a velEffect.eft planted there is not loaded; the install prefix's library
// folder is the only place looked at, and the message asks for --plugin.
TEST_F(VelfxArguments, WithoutProcNoModuleIsTakenFromTheWorkingFolder)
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
