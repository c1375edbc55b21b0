// How a frei0r filter turns its `seed` parameter and a frame's time into the seed of a render.
#pragma once

#include <cmath>
#include <cstdint>

// frei0r doubles are meant to lie in 0..1, but ffmpeg and MLT pass what the user typed, and
// editors offer whole numbers. So:
//   0 < v < 1:    floor(v * period), a seed within the effect's period, so that fractions
//                 1/period apart (GStreamer can pass no other kind) give different patterns;
//   v >= 1:       floor(v) modulo 2^32, so `7` is seed 7 as in velfx --seed 7;
//   0, NaN, infinities and negatives: 0.
// The period is a power of two, so v * period is exact and the floor is the true one.
inline std::uint32_t SeedFromParam(double v, std::uint32_t period)
{
    if (!(v > 0.0) || std::isinf(v))
        return 0;
    if (v < 1.0)
        return static_cast<std::uint32_t>(std::floor(v * period));
    return static_cast<std::uint32_t>(std::fmod(std::floor(v), 4294967296.0));
}

// Times further than this from zero, in the host's unit, are no times: ffmpeg sends about
// -3.7e20 for a frame without a time stamp, GStreamer 1.8e10 for GST_CLOCK_TIME_NONE. 2^32
// is 49 days in ffmpeg's milliseconds and 136 years in the seconds of MLT and GStreamer.
constexpr double kLargestTime = 4294967296.0;

// A frame's time as a whole number of microseconds of the host's unit, so that times a
// rounding error apart (1.0 and 1.0000000001) are the same frame and times a microsecond apart
// are not. False when the time is not finite or beyond kLargestTime.
inline bool TimeKey(double time, std::int64_t& key)
{
    if (!std::isfinite(time) || std::fabs(time) > kLargestTime)
        return false;
    key = std::llround(time * 1e6);
    return true;
}

// A 64-bit finaliser (SplitMix64's): every input bit changes about half of the output bits.
inline std::uint64_t Mix64(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The two kinds of frame key are mixed apart, so that frame number n of a host without times
// never repeats the pattern of time n.
constexpr std::uint64_t kTimeDomain = 0x7469'6D65'0000'0000ull;
constexpr std::uint64_t kCountDomain = 0x636F'756E'7400'0000ull;

inline std::uint32_t FrameSeed(std::uint32_t seed, std::uint64_t domain, std::uint64_t key)
{
    return static_cast<std::uint32_t>(Mix64(Mix64(domain ^ seed) ^ key) >> 32);
}

inline std::uint32_t FrameSeedAtTime(std::uint32_t seed, std::int64_t key)
{
    return FrameSeed(seed, kTimeDomain, static_cast<std::uint64_t>(key));
}

inline std::uint32_t FrameSeedAtCount(std::uint32_t seed, std::uint64_t count)
{
    return FrameSeed(seed, kCountDomain, count);
}
