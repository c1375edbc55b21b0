// Many image files through one effect into one folder, several images at once.
#pragma once

#include "blend/Blend.h"
#include "image/ImageFile.h"
#include "loader/EffectModule.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velfx {

// The two frames of a render, kept from one image to the next (see Frame::Resize).
struct ImageFrames {
    Frame source;
    Frame result;
};

// Reads `input` into `frames`, renders it with `seed`, mixes the result with the input by
// `blendWeight` (blend/Blend.h) and writes it to `output` in `format` (null: the input's;
// `pngCompression`: see WriteImage). Throws Failure naming the file that failed.
void RenderImageFile(CSEffect& effect, const std::string& input, const std::string& output,
                     const ImageFormat* format, std::uint32_t seed, int blendWeight,
                     int pngCompression, ImageFrames& frames);

struct ImageBatchJob {
    int effect = 0;
    std::uint32_t seed = 0;                   // every image renders with this seed
    int blendWeight = velBlend::kFullWeight;  // and is mixed with its input by this weight
    unsigned threads = 1;                     // images in flight at once, one effect object each
    int pngCompression = kFastPng;
    std::string outDir;  // made, with its parents, when missing
    std::vector<std::string> images;
    // Tells the user of one failed image: the message names the file. Called one at a time.
    std::function<void(const std::string& message)> report;
    bool progress = false;  // images done, failures, rate and time left on stderr, redrawn
};

// Each image goes to outDir under its own file name, in the format that name's extension asks
// for. Before anything is read or written, throws UsageError when a name asks for no known
// format, two images share a file name (letter case aside, as some file systems ignore it),
// two outputs would replace one file (through a link in outDir) or an output would replace
// one of the images. Throws Failure when the folder cannot be made or
// the effect cannot be created. Otherwise renders them all: an image that fails is reported
// through `report` (between redraws of the progress line) and the others go on. Returns how
// many failed.
std::size_t RenderImageBatch(const velLoader::EffectModule& module, const ImageBatchJob& job);

}  // namespace velfx
