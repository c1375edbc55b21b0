// Pixel memory for the frames velfx reads, and the largest frame it accepts.
#pragma once

#include "io/Machine.h"

#include <velEffect/Exports.h>
#include <velEffect/SImage.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace velfx {

// The module's limit for every effect: Solarize could go further, but one limit keeps velfx
// from knowing which effect holds what.
constexpr unsigned long long kMaxFramePixels = velEffect::kMaxFramePixels;

// Bytes not cleared: a large block stays untouched, and costs no memory, until it is
// written, so a file that claims a huge size but ends early uses only what it had.
// Pages::Huge asks for huge pages for a block of several MiB (see AllocateHugePages).
class PixelMemory {
public:
    enum class Pages { Small, Huge };

    PixelMemory() = default;
    explicit PixelMemory(std::size_t bytes, Pages pages = Pages::Small)
        : m_bits(static_cast<unsigned char*>(pages == Pages::Huge ? AllocateHugePages(bytes)
                                                                  : std::malloc(bytes ? bytes : 1)))
    {
        if (!m_bits)
            throw std::bad_alloc();
    }
    unsigned char* Bits() const { return m_bits.get(); }
    explicit operator bool() const { return m_bits != nullptr; }

private:
    struct Free {
        void operator()(unsigned char* bits) const { std::free(bits); }
    };
    std::unique_ptr<unsigned char, Free> m_bits;
};

// A frame over PixelMemory, rows 4 * width bytes apart. Resize keeps the memory for a frame
// of the same size or a smaller one and grows it for a larger one, so that a batch worker that
// keeps its frames from image to image faults pages in once, not once an image.
class Frame {
public:
    Frame() = default;
    Frame(long width, long height) { Resize(width, height); }

    // Makes this a width x height frame. Pixels kept from before are left as they were.
    void Resize(long width, long height)
    {
        const std::size_t bytes =
            4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (!m_memory || bytes > m_capacity) {
            m_image = CSImage(nullptr, 0, 0, 0);  // holds no pointer into the memory it frees
            m_memory = PixelMemory();
            m_memory = PixelMemory(bytes);
            m_capacity = bytes;
        }
        m_image = CSImage(m_memory.Bits(), width, height, 4 * width);
    }

    CSImage& Image() { return m_image; }

private:
    PixelMemory m_memory;
    std::size_t m_capacity = 0;
    CSImage m_image{nullptr, 0, 0, 0};
};

}  // namespace velfx
