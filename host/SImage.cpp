// SImage: frames and the effect base class.
#include <velEffect/SImage.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

// Implements a frame that either owns zeroed pixels or wraps the caller's memory, plus the default
// parts of the effect base class. The constructors that take a pitch check the geometry, and the
// owning one allocates only after that. An ownership flag, set at construction and handed on by a
// move, decides whether destruction or move assignment frees the pixels.
void CheckGeometry(long width, long height, long pitch)
{
    if (width < 0)
        throw std::invalid_argument("CSImage: negative width");
    if (height < 0)
        throw std::invalid_argument("CSImage: negative height");
    // pitch < 4 * width, written so that 4 * width cannot overflow.
    if (pitch < 0 || width > pitch / 4)
        throw std::invalid_argument("CSImage: pitch below 4 * width");
}

// pitch * height, the frame's bytes, checked before it is multiplied: with a 64-bit long the
// product can wrap past 2^64 (2^34 * 2^30 is 0) and claim a frame in no memory at all.
std::size_t FrameBytes(long height, long pitch)
{
    // Testing height first keeps a zero height out of the division.
    if (height > 0 && pitch > PTRDIFF_MAX / height)
        throw std::bad_alloc();
    return static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height);
}

unsigned char* AllocateZeroed(long height, long pitch)
{
    // The trailing () zeroes the bytes.
    return new unsigned char[FrameBytes(height, pitch)]();
}

long CheckedPitch(long width)
{
    // Tested here as well because this runs before CheckGeometry, while the delegating
    // constructor's argument is evaluated.
    if (width < 0)
        throw std::invalid_argument("CSImage: negative width");
    if (width > LONG_MAX / 4)
        throw std::invalid_argument("CSImage: width too large for a pitch");
    return 4 * width;
}

}  // namespace

CSImage::CSImage(long width, long height) : CSImage(width, height, CheckedPitch(width)) {}

CSImage::CSImage(long width, long height, long pitch)
    : m_bits(nullptr), m_width(width), m_height(height), m_pitch(pitch), m_owned(true)
{
    CheckGeometry(width, height, pitch);
    // If this throws, the destructor does not run, and nothing has been allocated yet.
    m_bits = AllocateZeroed(height, pitch);
}

CSImage::CSImage(unsigned char* bits, long width, long height, long pitch)
    : m_bits(bits), m_width(width), m_height(height), m_pitch(pitch), m_owned(false)
{
    CheckGeometry(width, height, pitch);
    // Null is accepted when either dimension is 0, as there is no pixel to reach.
    if (bits == nullptr && width > 0 && height > 0)
        throw std::invalid_argument("CSImage: null bits for a non-empty frame");
}

CSImage::~CSImage()
{
    if (m_owned)
        delete[] m_bits;
}

// The source is left a 0x0 frame that owns nothing, so its destructor frees nothing.
CSImage::CSImage(CSImage&& other) noexcept
    : m_bits(std::exchange(other.m_bits, nullptr)), m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)), m_pitch(std::exchange(other.m_pitch, 0)),
      m_owned(std::exchange(other.m_owned, false))
{
}

CSImage& CSImage::operator=(CSImage&& other) noexcept
{
    // Without this test, a self-move would free the frame's own pixels and end up empty.
    if (this != &other) {
        if (m_owned)
            delete[] m_bits;
        m_bits = std::exchange(other.m_bits, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_pitch = std::exchange(other.m_pitch, 0);
        m_owned = std::exchange(other.m_owned, false);
    }
    return *this;
}

long CSImage::Width() const
{
    return m_width;
}
long CSImage::Height() const
{
    return m_height;
}
long CSImage::Pitch() const
{
    return m_pitch;
}
unsigned char* CSImage::GetBits()
{
    return m_bits;
}

CSEffect::CSEffect() = default;
CSEffect::~CSEffect() = default;
long CSEffect::OnCreate(int64_t)
{
    return 0;
}
long CSEffect::OnDestroy()
{
    return 0;
}
