// A raw-stream job's manifest (--manifest FILE): what it rendered, from what, and a checksum
// of what it wrote, so that a render farm's join can prove each segment's bytes before it puts
// them together, and a job refuses to render into another render's folder.
#pragma once

#include "blend/Blend.h"

#include <cstdint>
#include <string>

namespace velfx {

// What every segment of one render shares: a segment whose lines differ belongs to another
// render.
struct ManifestJob {
    std::string effect;  // ManifestEffectName of the effect's title
    long width = 0;
    long height = 0;
    std::uint32_t seed = 0;
    std::uint32_t seedStep = 1;
    int blendWeight = velBlend::kFullWeight;  // --amount, as the blend's weight
    bool inputSized = false;  // false: the input was no regular file and has no size
    unsigned long long inputBytes = 0;
};

// What one job did.
struct ManifestRecord {
    ManifestJob job;
    std::uint64_t firstFrame = 0;  // --first-frame: the seeds' number of the input's frame 0
    std::uint64_t rangeFirst = 0;  // the input's own number of the first frame read
    std::uint64_t frames = 0;      // frames read and written
    std::string inputCksum;        // of the frames read: "CRC BYTES", as cksum prints it
    std::string outputCksum;       // of what was written
    std::string outputName;        // as the command line gave it
};

// "Film Gain" -> "film-gain": the title lowercased, spaces as '-', as a script writes it.
std::string ManifestEffectName(const std::string& title);

// The job's lines, one "key value" a line, in a fixed order: a script that knows the render
// writes the same lines with printf and compares.
std::string ManifestJobLines(const ManifestJob& job);

// The whole manifest. Its first line names the format; its last is the output's line as
// `cksum OUTPUT` prints it ("CRC BYTES NAME").
std::string ManifestText(const ManifestRecord& record);

// Before a job renders: throws Failure when `path` is a regular file that is not a manifest,
// or the manifest of a job whose lines differ from `job`'s (naming the first that differs).
// A missing file, or a manifest of the same render (the same job run again), is fine.
void CheckManifestPlace(const std::string& path, const ManifestJob& job);

}  // namespace velfx
