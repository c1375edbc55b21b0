// Rendering a stream of raw frames: the checks before it, the pipeline, the output put in place.
#include "raw/RawStream.h"

#include "io/Descriptors.h"
#include "io/Failure.h"
#include "io/FileIdentity.h"
#include "io/ReplacementFile.h"
#include "raw/FramePipeline.h"
#include "raw/Manifest.h"
#include "raw/RawInput.h"
#include "common/ErrorText.h"

#include <memory>
#include <string>
#include <vector>

namespace velfx {

namespace {

// The usual cause of an input that is no whole number of frames: a wrong --raw.
std::string SizeHint(const RawStreamJob& job)
{
    const std::string size = std::to_string(job.width) + "x" + std::to_string(job.height);
    return "is " + size + " the frames' size?";
}

// A pipe's size shows only at its end: the message ends with the hint at --raw. A regular
// file's was checked at the start, so one that ends inside a frame changed while read.
std::string EndedInsideAFrame(const RawInput& input, const PipelineResult& result,
                              std::size_t frameBytes, const std::string& keptOutput,
                              const RawStreamJob& job)
{
    const std::string hint = input.Identity().regular ? "" : " (" + SizeHint(job) + ")";
    std::string text = input.Name() + " ends inside frame " +
                       std::to_string(input.FirstFrame() + result.framesWritten) + " (" +
                       std::to_string(result.partialBytes) + " of " + std::to_string(frameBytes) +
                       " bytes); ";
    if (result.framesWritten == 0)
        return text +
               (keptOutput.empty()
                    ? "there is no whole frame to write"
                    : "there is no whole frame, so " + keptOutput + " is left as it was") +
               hint;
    if (result.framesWritten == 1)
        return text + "wrote the whole frame before it" + hint;
    return text + "wrote the " + std::to_string(result.framesWritten) + " whole frames before it" +
           hint;
}

// A regular file's size is known now: one that is no whole number of frames is said so
// before anything is written, rather than after frames cut at the wrong places.
void CheckWholeFrames(const RawInput& input, std::size_t frameBytes, const RawStreamJob& job)
{
    if (!input.Ranged() && input.BytesAhead() % frameBytes != 0)
        throw Failure(input.Name() + " holds " + std::to_string(input.BytesAhead()) +
                      " bytes, not a whole number of " + std::to_string(job.width) + "x" +
                      std::to_string(job.height) + " frames (" + std::to_string(frameBytes) +
                      " bytes each): " + SizeHint(job));
}

// What the output names now, refused when it is the input itself.
FileIdentity IdentifyOutput(const RawInput& input, const RawStreamJob& job)
{
    const bool toStdout = job.output == "-";
    const FileIdentity target = toStdout ? IdentifyDescriptor(1) : IdentifyPath(job.output);
    if (SameFile(input.Identity(), target))
        throw UsageError(input.Name() + " and " + (toStdout ? "stdout" : job.output) +
                         " are the same file; write the frames elsewhere");
    return target;
}

// The render the manifest will describe, once its place is checked: a manifest name that
// reaches the input or the output, or a file there that is no manifest of this render, fails
// the job before it reads a frame. Empty without a manifest.
ManifestJob PrepareManifest(const velLoader::EffectModule& module, const RawStreamJob& job,
                            const RawInput& input, const FileIdentity& target)
{
    ManifestJob manifestJob;
    if (job.manifest.empty())
        return manifestJob;
    const bool toStdout = job.output == "-";
    const FileIdentity manifest = IdentifyPath(job.manifest);
    if (SameFile(input.Identity(), manifest) || SameFile(target, manifest) ||
        (!toStdout && FollowLinks(job.manifest) == FollowLinks(job.output)))
        throw UsageError("--manifest " + job.manifest +
                         " names the input or the output; "
                         "give the manifest a name of its own");
    if (const velLoader::EffectInfo* info = module.Info(job.effect))
        manifestJob.effect = ManifestEffectName(info->name);
    manifestJob.width = job.width;
    manifestJob.height = job.height;
    manifestJob.seed = job.seed;
    manifestJob.seedStep = job.seedStep;
    manifestJob.blendWeight = job.blendWeight;
    manifestJob.inputSized = input.Identity().regular;
    manifestJob.inputBytes = manifestJob.inputSized ? FileBytes(input.Descriptor()) : 0;
    CheckManifestPlace(job.manifest, manifestJob);
    return manifestJob;
}

// Puts the output in place unless the render failed: the pipeline's own error, a range not
// read whole, or no whole frame at all. An input that ends inside a later frame still gets the
// frames before it put in place, and then fails.
void PutOutputInPlace(const RawInput& input, const PipelineResult& result, std::size_t frameBytes,
                      ReplacementFile& output, const RawStreamJob& job)
{
    if (!result.error.empty())
        throw Failure(result.error);
    // Frames asked for by number come whole or the output is not put in place.
    input.CheckRangeRead(result.framesWritten, result.partialBytes);
    if (result.partialBytes > 0 && result.framesWritten == 0)
        throw Failure(EndedInsideAFrame(input, result, frameBytes,
                                        output.Replaces() ? job.output : std::string(), job));
    output.Commit();
    if (result.partialBytes > 0)
        throw Failure(EndedInsideAFrame(input, result, frameBytes, std::string(), job));
}

void WriteManifest(const RawStreamJob& job, const ManifestJob& manifestJob, const RawInput& input,
                   const PipelineResult& result, const StreamChecksums& checksums)
{
    ManifestRecord record;
    record.job = manifestJob;
    record.firstFrame = job.firstFrame;
    record.rangeFirst = input.FirstFrame();
    record.frames = result.framesWritten;
    record.inputCksum = checksums.input.Text();
    record.outputCksum = checksums.output.Text();
    record.outputName = job.output;
    ReplacementFile manifest(job.manifest);
    const std::string text = ManifestText(record);
    if (!WriteAll(manifest.Descriptor(), text.data(), text.size()))
        throw Failure("cannot write " + job.manifest + ": " + velProcess::LastErrorText());
    manifest.Commit();
}

}  // namespace

std::uint64_t RenderRawStream(const velLoader::EffectModule& module, const RawStreamJob& job,
                              unsigned* workersThatRendered)
{
    std::vector<velLoader::EffectModule::Effect> effects;
    for (unsigned i = 0; i < job.threads; ++i)
        effects.push_back(module.Create(job.effect));

    const std::size_t frameBytes =
        4 * static_cast<std::size_t>(job.width) * static_cast<std::size_t>(job.height);
    RawInput input(job.input, frameBytes, job.frameRange ? &job.frames : nullptr);
    CheckWholeFrames(input, frameBytes, job);
    const FileIdentity target = IdentifyOutput(input, job);
    const ManifestJob manifestJob = PrepareManifest(module, job, input, target);
    std::unique_ptr<StreamChecksums> checksums(job.manifest.empty() ? nullptr
                                                                    : new StreamChecksums);

    // A regular file (or none yet) is replaced at the end; a pipe, device or the caller's own
    // descriptor is written as the frames come.
    ReplacementFile output(job.output);

    // Frames cross a pipe in far fewer wake-ups of both sides when it holds several of them.
    EnlargePipe(input.Descriptor());
    EnlargePipe(output.Descriptor());
    FramePipeline pipeline(effects, job, input, output.Descriptor(), output.Name(),
                           checksums.get());
    const PipelineResult result = pipeline.Run();
    if (workersThatRendered != nullptr)
        *workersThatRendered = result.workersThatRendered;
    PutOutputInPlace(input, result, frameBytes, output, job);
    // Once the output is in place: a manifest stands only beside the bytes it describes,
    // and a job killed in between leaves a segment without one, which a join refuses.
    if (checksums)
        WriteManifest(job, manifestJob, input, result, *checksums);
    return result.framesWritten;
}

}  // namespace velfx
