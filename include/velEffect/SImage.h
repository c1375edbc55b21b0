// SImage: the host imaging library's frames (CSImage) and effect base class (CSEffect).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#  if defined(SIMAGE_BUILDING)
#    define SIMAGE_API __declspec(dllexport)
#  else
#    define SIMAGE_API __declspec(dllimport)
#  endif
#else
#  define SIMAGE_API __attribute__((visibility("default")))
#endif

// A frame of Width() x Height() four-byte pixels. Row y starts at GetBits() + y * Pitch();
// a row may be longer than 4 * Width() bytes, and effects never touch the bytes past its end.
// Bytes 0..2 of a pixel are colour, byte 3 is alpha.
class SIMAGE_API CSImage {
public:
    // Owns zeroed pixels, rows 4 * width bytes apart.
    CSImage(long width, long height);
    // Owns zeroed pixels, rows `pitch` bytes apart.
    CSImage(long width, long height, long pitch);
    // Wraps memory the caller owns and keeps alive for the frame's lifetime.
    CSImage(unsigned char* bits, long width, long height, long pitch);
    // All three throw std::invalid_argument for a negative size, a pitch below 4 * width or
    // null bits with a non-empty size; the owning two throw std::bad_alloc when pitch * height
    // bytes do not fit in memory (checked before multiplying, so a product past 2^64 cannot
    // wrap to a small one).

    ~CSImage();
    CSImage(CSImage&& other) noexcept;
    CSImage& operator=(CSImage&& other) noexcept;
    CSImage(const CSImage&) = delete;
    CSImage& operator=(const CSImage&) = delete;

    long Width() const;
    long Height() const;
    long Pitch() const;
    unsigned char* GetBits();

private:
    unsigned char* m_bits;
    long m_width;
    long m_height;
    long m_pitch;
    bool m_owned;
};

// Base of every effect object a host receives. The virtual slots, in this order, are the
// contract between host and effect module: destructor, OnRender, OnCreate, OnDestroy.
class SIMAGE_API CSEffect {
public:
    CSEffect();
    virtual ~CSEffect();

    // Writes the processed `src` into `dst` (equal sizes). `seed` drives any randomness;
    // the three extras are passed through for the effect. 0 on success.
    virtual long OnRender(CSImage* dst, CSImage* src, unsigned int seed, int extra1, int extra2,
                          int extra3) = 0;
    // Lifecycle notifications from the host; the base does nothing and returns 0.
    virtual long OnCreate(int64_t param);
    virtual long OnDestroy();

    CSEffect(const CSEffect&) = delete;
    CSEffect& operator=(const CSEffect&) = delete;
};
