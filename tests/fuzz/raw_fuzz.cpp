// Fuzz target: the velfx command line for raw streams and the stream itself. An input is
// arguments, one per line, then a NUL byte, then the stream's bytes. A command line that
// parses into a small raw job is run on the stream, read from a memory file, to /dev/null:
// every whole frame must come out, and a cut last frame must be reported; with --frames, the
// frames of the range, or the reason there are none.
#include "Cli.h"
#include "Errors.h"
#include "ModuleChoice.h"
#include "RawJob.h"
#include "RawStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr long kFuzzMaxPixels = 4096;
constexpr unsigned kFuzzMaxThreads = 4;

const velfx::EffectModule& Module()
{
    static const velfx::EffectModule module(velfx::FindDefaultModule());
    return module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* end = data + size;
    const std::uint8_t* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (split == nullptr)
        split = end;
    std::vector<std::string> words = {"velfx"};
    std::string word;
    for (const std::uint8_t* p = data; p < split; ++p) {
        if (*p == '\n') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(*p);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    velfx::CommandLine line;
    try {
        line = velfx::ParseCommandLine(static_cast<int>(words.size()), argv.data());
    } catch (const UsageError&) {
        return 0;
    }
    if (line.command != velfx::Command::Apply || !line.raw ||
        line.width * line.height > kFuzzMaxPixels || line.threads > kFuzzMaxThreads)
        return 0;

    const std::uint8_t* stream = split < end ? split + 1 : end;
    const std::size_t streamBytes = static_cast<std::size_t>(end - stream);
    const int memory = memfd_create("raw_fuzz", MFD_CLOEXEC);
    if (memory < 0 || write(memory, stream, streamBytes) != static_cast<ssize_t>(streamBytes))
        std::abort();
    lseek(memory, 0, SEEK_SET);

    int effect;
    try {
        effect = velfx::FindEffect(Module(), line.effect).index;
    } catch (const UsageError&) {
        close(memory);
        return 0;
    }
    // As velfx maps the command line, so that every option of it is fuzzed, with the stream
    // from memory to nowhere.
    velfx::RawStreamJob job = velfx::RawStreamJobFor(line, effect);
    if (line.threads == 0)
        job.threads = 2;
    job.input = "/proc/self/fd/" + std::to_string(memory);
    job.output = "/dev/null";
    job.progress = false;
    const std::size_t frameBytes = static_cast<std::size_t>(4 * line.width * line.height);
    const bool cut = streamBytes % frameBytes != 0;
    const std::uint64_t whole = streamBytes / frameBytes;
    // The whole stream: every whole frame, and a failure for a cut one. A range: the frames
    // it holds, or a failure when it starts past the whole frames or reaches the cut one.
    std::uint64_t expected = whole;
    bool fails = cut;
    const char* why = "ends inside frame";
    if (line.frameRange) {
        const bool pastEnd = line.rangeFirst > whole || (line.rangeFirst == whole && !cut);
        const std::uint64_t left = pastEnd ? 0 : whole - line.rangeFirst;
        expected = std::min(line.rangeCount, left);
        fails = pastEnd || (cut && line.rangeCount > left);
        why = pastEnd ? "starts past its end" : "includes that cut frame";
    }
    try {
        const std::uint64_t frames = velfx::RenderRawStream(Module(), job);
        if (fails || frames != expected)
            std::abort();  // a failure went unreported, or frames were lost
    } catch (const Failure& failure) {
        if (!fails || std::strstr(failure.what(), why) == nullptr)
            std::abort();
    }
    close(memory);
    return 0;
}
