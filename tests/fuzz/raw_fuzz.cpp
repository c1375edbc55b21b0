// Fuzz target: the velfx command line for raw streams and the stream itself. An input is
// arguments, one per line, then a NUL byte, then the stream's bytes. A command line that
// parses into a small raw job is run on the stream, read from a memory file, to /dev/null:
// every whole frame must come out, and a cut last frame must be reported; with --frames, the
// frames of the range, or the reason there are none.
#include "cli/Cli.h"
#include "cli/Errors.h"
#include "cli/ModuleChoice.h"
#include "cli/RawJob.h"
#include "raw/RawStream.h"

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

// Where a fuzzed --manifest goes instead of the name in the input: the fuzzer finds the option
// and would otherwise have velfx, running as whoever runs the fuzzer, write files at any path
// it makes up (it once replaced /dev/stdout). A folder of this process's own, removed at exit.
const std::string& ManifestPlace()
{
    static const std::string place = [] {
        char folder[] = "/tmp/raw_fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        static std::string removed;
        removed = folder;
        std::atexit([] {
            unlink((removed + "/manifest").c_str());
            rmdir(removed.c_str());
        });
        return std::string(folder) + "/manifest";
    }();
    return place;
}

// The arguments before the NUL, one per line, parsed as velfx parses them; false when they
// do not parse.
bool ParseArguments(const std::uint8_t* data, const std::uint8_t* end, velfx::CommandLine& line)
{
    std::vector<std::string> words = {"velfx"};
    std::string word;
    for (const std::uint8_t* p = data; p < end; ++p) {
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
    try {
        line = velfx::ParseCommandLine(static_cast<int>(words.size()), argv.data());
        return true;
    } catch (const UsageError&) {
        return false;
    }
}

struct Outcome {
    std::uint64_t frames;  // written, when the run succeeds
    bool fails;
    const char* why;       // in the failure's message
};

// The whole stream: every frame, or, since the stream is a regular file whose size velfx sees
// at the start, a failure before anything is written when it is no whole number of frames. A
// range: the frames it holds, or a failure when it starts past the whole frames or reaches the
// cut one.
Outcome Expected(const velfx::CommandLine& line, std::size_t streamBytes)
{
    const std::size_t frameBytes = static_cast<std::size_t>(4 * line.width * line.height);
    const bool cut = streamBytes % frameBytes != 0;
    const std::uint64_t whole = streamBytes / frameBytes;
    if (!line.frameRange)
        return {whole, cut, "not a whole number of"};
    const bool pastEnd = line.rangeFirst > whole || (line.rangeFirst == whole && !cut);
    const std::uint64_t left = pastEnd ? 0 : whole - line.rangeFirst;
    return {std::min(line.rangeCount, left), pastEnd || (cut && line.rangeCount > left),
            pastEnd ? "starts past its end" : "includes that cut frame"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* end = data + size;
    const std::uint8_t* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (split == nullptr)
        split = end;
    velfx::CommandLine line;
    if (!ParseArguments(data, split, line) || line.command != velfx::Command::Apply ||
        !line.raw || line.width * line.height > kFuzzMaxPixels || line.threads > kFuzzMaxThreads)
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
    if (!job.manifest.empty()) {
        // Each run a new render: an earlier run's manifest would make it refuse to start.
        job.manifest = ManifestPlace();
        unlink(job.manifest.c_str());
    }
    job.progress = false;
    job.everyWorker = true;  // short inputs would otherwise seldom bring a second worker in
    const Outcome expected = Expected(line, streamBytes);
    try {
        const std::uint64_t frames = velfx::RenderRawStream(Module(), job);
        if (expected.fails || frames != expected.frames)
            std::abort();  // a failure went unreported, or frames were lost
    } catch (const Failure& failure) {
        if (!expected.fails || std::strstr(failure.what(), expected.why) == nullptr)
            std::abort();
    }
    close(memory);
    return 0;
}
