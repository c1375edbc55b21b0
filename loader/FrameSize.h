// The largest frame a host of velEffect.eft hands it, and the words for one too large.
#pragma once

#include <velEffect/Exports.h>

#include <string>

namespace velLoader {

// Empty when a W x H frame is within `limit` pixels (an empty frame always is); otherwise the
// sentence that says why not.
inline std::string FrameSizeProblem(unsigned long long width, unsigned long long height,
                                    unsigned long long limit = velEffect::kMaxFramePixels)
{
    if (width == 0 || height == 0 || (width <= limit && height <= limit / width))
        return std::string();
    return std::to_string(width) + " x " + std::to_string(height) +
           " pixels is more than a frame may have (" + std::to_string(limit) + " pixels)";
}

}  // namespace velLoader
