// The kernels of the levels above SSE2, over plain pointers and sizes. The files that define
// them are compiled for their instruction set, so they include nothing with inline code that
// other files also use: a shared inline function compiled for AVX2 could be the copy the
// linker keeps for everyone.
#pragma once

#include <cstdint>

struct KernelFrame {
    unsigned char* dst;
    const unsigned char* src;
    long width;
    long height;
    long dstPitch;
    long srcPitch;
};

// Field sizes from which a fill streams its values past the cache: below it the field still
// fits in cache with the frames, and the kernel that reads it next finds it there.
constexpr std::int64_t kStreamFieldBytes = std::int64_t{24} << 20;
// The fused kernels read the values from a copy in L1 and never from the field, which is only
// written for whoever looks at it after the render; from this size on it is streamed.
constexpr std::int64_t kStreamFusedFieldBytes = std::int64_t{1} << 20;
// Destination sizes from which the AVX2 Solarize streams its stores.
constexpr std::int64_t kStreamFrameBytes = std::int64_t{24} << 20;

// Each kernel here writes exactly the bytes of its SSE2 counterpart. The AVX2 random ones fill
// the whole field of `count` values from `seed` as FillRandom4 does and apply the effect
// while the values are fresh in cache, in one pass over the frame.
void SolarizeAvx2(const KernelFrame& frame);
void FillRandom4Avx2(std::int32_t* values, std::int32_t count, std::uint32_t seed);
void FilmGrainAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                   std::uint32_t seed, std::int32_t range);
// Splash's SSE4.1 and AVX2 kernels serve level 0 (range 8) on frames whose source offsets
// across four rows fit 32 bits; SplashWideHandles says whether this frame is one.
bool SplashWideHandles(const KernelFrame& frame, std::int32_t range);
void SplashAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                std::uint32_t seed, std::int32_t range);

// SSE4.1: the fill alone, and kernels that read a field already filled, as the SSE2 ones do.
void FillRandom4Sse41(std::int32_t* values, std::int32_t count, std::uint32_t seed);
void FilmGrainSse41(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
void SplashSse41(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
