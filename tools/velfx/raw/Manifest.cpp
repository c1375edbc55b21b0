// Writing and checking the manifests of raw-stream jobs.
#include "raw/Manifest.h"

#include "common/ErrorText.h"
#include "io/AsciiCase.h"
#include "io/Failure.h"
#include "io/FileIdentity.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace velfx {

namespace {

// Builds the text that records a raw-stream render, and checks before a render whether a file
// already at that path belongs to the same one. ManifestJobLines serves both sides: ManifestText
// puts its lines right after the format line, and CheckManifestPlace compares them there as text.
// A change to a key, its order or its spelling therefore makes manifests already on disk count as
// another render's.
constexpr const char* kFormatLine = "velfx manifest 1";
// A manifest's job lines come well within this; a larger file is no manifest of ours, and
// is not read further.
constexpr std::size_t kHeadBytes = 4096;

// Line ends are dropped, so a last line counts with or without one; empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

std::string ManifestEffectName(const std::string& title)
{
    std::string name;
    for (char c : title)
        name += c == ' ' ? '-' : AsciiLower(c);
    return name;
}

std::string ManifestJobLines(const ManifestJob& job)
{
    // An input without a size is written as "-", which keeps it apart from an empty regular file's
    // 0.
    return "effect " + job.effect + "\n" + "size " + std::to_string(job.width) + "x" +
           std::to_string(job.height) + "\n" + "seed " + std::to_string(job.seed) + "\n" +
           "seed-step " + std::to_string(job.seedStep) + "\n" + "amount " +
           std::to_string(job.blendWeight) + "/" + std::to_string(velBlend::kFullWeight) + "\n" +
           "input-bytes " + (job.inputSized ? std::to_string(job.inputBytes) : "-") + "\n";
}

std::string ManifestText(const ManifestRecord& record)
{
    // What may differ between segments of one render comes after the job's lines, where
    // CheckManifestPlace does not compare it.
    return std::string(kFormatLine) + "\n" + ManifestJobLines(record.job) + "first-frame " +
           std::to_string(record.firstFrame) + "\n" + "frames " +
           std::to_string(record.rangeFirst) + ":" + std::to_string(record.frames) + "\n" +
           "input-cksum " + record.inputCksum + "\n" + record.outputCksum + " " +
           record.outputName + "\n";
}

void CheckManifestPlace(const std::string& path, const ManifestJob& job)
{
    const FileIdentity identity = IdentifyPath(path);
    if (identity.directory)
        throw Failure("--manifest " + path + " is a folder");
    // A FIFO or a device takes the manifest as it comes (a pipe to a checker, /dev/stdout).
    if (!identity.regular)
        return;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw Failure("cannot read " + path + ": " + velProcess::LastErrorText());
    std::string head(kHeadBytes, '\0');
    // Cut to the bytes that came, so that no padding zeros end up in the last line.
    head.resize(std::fread(&head[0], 1, head.size(), file));
    // Asked before fclose, after which the stream may not be used; a short read alone may be just
    // the file's end.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        throw Failure("cannot read " + path + ": " + velProcess::LastErrorText());

    const std::vector<std::string> theirs = Lines(head);
    if (theirs.empty() || theirs[0] != kFormatLine)
        throw Failure(path + " exists and is not a velfx manifest; it is left as it was, and "
                             "nothing is rendered");
    const std::vector<std::string> ours = Lines(ManifestJobLines(job));
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Job line i stands at i + 1, after the format line. In a manifest cut off after its seed
        // line, i = 3 finds no theirs[4] and compares as empty, which differs from "seed-step 1",
        // so it is refused.
        const std::string there = i + 1 < theirs.size() ? theirs[i + 1] : std::string();
        if (there != ours[i])
            throw Failure(path + " is the manifest of another render ('" + there +
                          "', this job has '" + ours[i] +
                          "'); nothing is rendered: give "
                          "each render a folder of its own");
    }
}

}  // namespace velfx
