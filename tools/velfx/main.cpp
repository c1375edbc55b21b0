// velfx: the command-line host of velEffect.eft. Turns the command line into one command and
// every failure into one line on stderr and an exit status.
#include "cli/Cli.h"
#include "cli/Errors.h"
#include "cli/ModuleChoice.h"
#include "cli/RawJob.h"
#include "common/ErrorText.h"
#include "common/StandardDescriptors.h"
#include "demo/Demo.h"
#include "image/Batch.h"
#include "image/ImageFile.h"
#include "io/FileIdentity.h"
#include "io/Machine.h"
#include "io/PendingNames.h"
#include "loader/SeedPeriod.h"
#include "raw/RawStream.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <exception>
#include <new>

#ifndef VEL_VERSION
#  define VEL_VERSION "unknown"
#endif

namespace {

using namespace velfx;

void List(const velLoader::EffectModule& module)
{
    for (const velLoader::EffectInfo& info : module.Effects())
        std::printf("%d  %-10s  %s\n", info.index, info.name.c_str(), info.description.c_str());
}

// The format --format names, else the one OUTPUT's name asks for; an output written as the
// data comes (stdout, a descriptor, a FIFO, a device) may name none and gets the input's.
void ApplyToImage(const velLoader::EffectModule& module, const CommandLine& line, int index)
{
    if (line.output == "-" && velProcess::StandardDescriptorWasClosed(1))
        throw Failure("stdout is not open; give OUTPUT or open stdout");
    ImageFormat format = line.format == "jpeg" ? ImageFormat::Jpeg : ImageFormat::Png;
    const bool known = !line.format.empty() || FormatOfName(line.output, format);
    if (!known && !WrittenAsItComes(line.output))
        FormatForOutput(line.output);  // says what to do
    velLoader::EffectModule::Effect effect = module.Create(index);
    ImageFrames frames;
    RenderImageFile(*effect, line.input, line.output, known ? &format : nullptr, line.seed,
                    line.blendWeight, line.pngCompression, frames);
}

int Complain(const char* message, int status);

void ApplyToImages(const velLoader::EffectModule& module, const CommandLine& line, int index)
{
    ImageBatchJob job;
    job.effect = index;
    job.seed = line.seed;
    job.blendWeight = line.blendWeight;
    // Images are decoded, rendered and encoded on each thread: every processor helps.
    job.threads = line.threads != 0 ? line.threads : UsableProcessors();
    job.outDir = line.outDir;
    job.pngCompression = line.pngCompression;
    job.images = line.images;
    job.report = [](const std::string& message) { Complain(message.c_str(), kExitFailure); };
    job.progress = !line.quiet && IsTerminal(stderr);
    const std::size_t failed = RenderImageBatch(module, job);
    if (failed > 0)
        throw Failure(std::to_string(failed) + " of " + std::to_string(job.images.size()) +
                      " images failed");
}

void ApplyToStream(const velLoader::EffectModule& module, const CommandLine& line, int index)
{
    // As compressors do: frames on a terminal are noise, and usually a forgotten operand.
    if (!line.outputGiven && IsTerminal(stdout))
        throw UsageError("refusing to write raw frames to a terminal; give OUTPUT, or - to "
                         "insist");
    // A standard stream closed by whoever started velfx holds /dev/null the wrong way round
    // (see main); said here, before the same-file check could take it for something else.
    if (line.input == "-" && velProcess::StandardDescriptorWasClosed(0))
        throw Failure("stdin is not open; give INPUT or open stdin");
    if (line.output == "-" && velProcess::StandardDescriptorWasClosed(1))
        throw Failure("stdout is not open; give OUTPUT or open stdout");
    // Seeds a period apart draw the same pattern, so such a step repeats one frame's pattern
    // throughout; that may be meant, so it is said and the stream still renders.
    const std::uint32_t period = velLoader::SeedPeriod(index);
    if (period != 0 && line.seedStep != 0 && line.seedStep % period == 0)
        std::fprintf(stderr,
                     "velfx: warning: --seed-step %u is a multiple of %u, the period of this "
                     "effect's seeds: every frame gets the same pattern\n",
                     static_cast<unsigned>(line.seedStep), static_cast<unsigned>(period));
    const RawStreamJob job = RawStreamJobFor(line, index);
    RenderRawStream(module, job);
}

int FlushStdout()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw Failure("cannot write stdout: " + velProcess::LastErrorText());
    return kExitSuccess;
}

int Run(int argc, char** argv)
{
    const CommandLine line = ParseCommandLine(argc, argv);
    switch (line.command) {
    case Command::Help:
        std::fputs(HelpText(), stdout);
        return FlushStdout();
    case Command::Version:
        std::printf("velfx %s\n", VEL_VERSION);
        return FlushStdout();
    default:
        break;
    }

    InstallInterruptCleanup();
    const velLoader::EffectModule module(line.plugin.empty() ? FindDefaultModule() : line.plugin);
    switch (line.command) {
    case Command::List:
        List(module);
        break;
    case Command::Apply: {
        const int index = FindEffect(module, line.effect).index;
        if (line.raw)
            ApplyToStream(module, line, index);
        else if (!line.outDir.empty())
            ApplyToImages(module, line, index);
        else
            ApplyToImage(module, line, index);
        break;
    }
    case Command::Demo:
        RunDemo(module, line.demoDir, line.quiet);
        break;
    default:
        break;
    }
    return FlushStdout();
}

// An argument echoed in a message could hold anything; the message stays one line, and a
// terminal shows it as text rather than obeying it.
std::string Printable(const char* message)
{
    std::string text;
    for (const char* c = message; *c != '\0'; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '\n')
            text += "\\n";
        else if (byte == '\t')
            text += "\\t";
        else if (byte == '\r')
            text += "\\r";
        else if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += *c;
        }
    }
    return text;
}

int Complain(const char* message, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "velfx: %s\n", Printable(message).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: an output given descriptor 2 would receive error messages.
    velProcess::OccupyClosedStandardDescriptors();
    try {
        return Run(argc, argv);
    } catch (const UsageError& error) {
        return Complain(error.what(), kExitUsage);
    } catch (const Failure& error) {
        return Complain(error.what(), kExitFailure);
    } catch (const std::bad_alloc&) {
        return Complain("out of memory", kExitFailure);
    } catch (const std::exception& error) {
        return Complain(error.what(), kExitFailure);
    }
}
