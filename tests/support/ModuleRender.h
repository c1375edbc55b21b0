// Frames rendered by the loaded module itself: what a host's output is compared with.
#pragma once

#include "LoadedModule.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstddef>

// The whole frames of `raw` (RGBA, width x height, back to back; a std::string or a vector of
// bytes) rendered by effect `index`, frame i with seed `seed` + i. A part frame at the end is
// left out, as velfx leaves it out of a raw stream.
template <class Frames>
Frames RenderFrames(const LoadedModule& module, int index, const Frames& raw, long width,
                    long height, unsigned seed = 0)
{
    const std::size_t frame = static_cast<std::size_t>(4 * width * height);
    if (frame == 0)
        return Frames();
    EffectHandle effect(module, index);
    Frames input = raw;
    Frames output(raw.size() / frame * frame, 0);
    for (std::size_t at = 0; at < output.size(); at += frame) {
        CSImage src(reinterpret_cast<unsigned char*>(&input[at]), width, height, 4 * width);
        CSImage dst(reinterpret_cast<unsigned char*>(&output[at]), width, height, 4 * width);
        EXPECT_EQ(effect->OnRender(&dst, &src, seed++, 0, 0, 0), 0);
    }
    return output;
}

// One picture rendered with `seed`.
inline testfiles::Bytes RenderPicture(const LoadedModule& module, int index,
                                      const testfiles::Picture& picture, unsigned seed)
{
    return RenderFrames(module, index, picture.pixels, picture.width, picture.height, seed);
}
