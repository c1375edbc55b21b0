// Every effect's kernels, the scalar one and those of each vector level, over one KernelFrame.
// velEffect/cpu/KernelTable.cpp is the one place that picks among them.
//
// The files of the vector levels above SSE2 (*Sse41.cpp, *Avx2.cpp, *Avx512.cpp) are compiled
// for their instruction set. An inline function with external linkage that such a file calls is
// compiled there with those instructions, and the linker keeps one copy of it for every caller
// in the module: an SSE2 caller could end up running AVX2 code. A function with internal linkage (static, or in
// an unnamed namespace) belongs to its file alone: each file keeps a private copy, compiled
// with its own flags, and no other file can reach it. So the code those files share sits in
// headers of internal linkage only: the rule headers (SolarizeRule.h, FilmGrainRule.h,
// SplashRule.h), velEffect/random/RandomAvx2.h and the row addressing below. Everything else
// they include gives them declarations, types and constants, never inline code of external
// linkage (velEffect/cpu/KernelTable.h, and velEffect/random/Random.h for its constant tables).
// The test LevelObjects.DefineNothingShared fails when one of those objects defines weak code.
//
// Memory rule of every kernel: nothing is written past 4 * width bytes of a row; Splash clamps
// every source address into the frame; no field value past the field's count is read.
// Each vector kernel writes exactly the bytes of the SSE2 one.
#pragma once

#include "velEffect/cpu/KernelTable.h"

#include <cstddef>
#include <cstdint>

namespace {

// Row y of each frame, its offset formed in ptrdiff_t (long is 32 bits on Windows).
inline unsigned char* DstRow(const KernelFrame& frame, long y)
{
    return frame.dst + static_cast<std::ptrdiff_t>(y) * frame.dstPitch;
}

inline const unsigned char* SrcRow(const KernelFrame& frame, long y)
{
    return frame.src + static_cast<std::ptrdiff_t>(y) * frame.srcPitch;
}

}  // namespace

// ---- Solarize: each colour byte v becomes v < 128 ? v : 255 - v; byte 3 is copied. --------
void SolarizeScalar(const KernelFrame& frame);
void SolarizeSse2(const KernelFrame& frame);
void SolarizeAvx2(const KernelFrame& frame);

// ---- Film Gain: pixel with value r adds half - (r mod range) to its colour bytes, clamped. --
// Pixel x of row y takes values[y * width + x]. The scalar kernel keeps the short name the
// grain rule is known by; every other film grain name in the code is FilmGrain*.
void GrainScalar(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
// Pixel x of row y takes values[y * 4 * (W / 4) + x]: the last W mod 4 pixels of a row reuse
// the values of the next row's first pixels.
void FilmGrainSse2(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
void FilmGrainSse41(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
// Fills the whole field from `seed` as FillRandom4 does and grains the frame while the values
// are fresh in cache, in one pass.
void FilmGrainAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                   std::uint32_t seed, std::int32_t range);

// ---- Splash: each pixel copies a source pixel displaced by half - (r mod range) each way. ---
// Pixel x of row y takes its column value from values[2 * (y * width + x)] and its row value
// from the next one. Writes bytes 0..2 of each pixel; byte 3 of the destination keeps its
// value.
void SplashScalar(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
// Each row is walked in groups of four pixels; lane i of group g of row y takes its column
// value from values[2 * (y * (W / 4) + g) + i] and its row value from the next one, so
// neighbouring lanes share values and about W * H / 2 are read. The last W mod 4 pixels of a
// row read on as one more group would. Copies all four bytes of the source pixel.
void SplashSse2(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
// The SSE4.1 and AVX2 kernels hold for range 8 (strength level 0) only, on frames whose source
// offsets across four rows fit 32 bits; SplashWideHandles says whether this frame is one.
bool SplashWideHandles(const KernelFrame& frame, std::int32_t range);
void SplashSse41(const KernelFrame& frame, const std::int32_t* values, std::int32_t range);
// Fill the whole field as FillRandom4 does and splash the frame in the same pass.
void SplashAvx2(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                std::uint32_t seed, std::int32_t range);
void SplashAvx512(const KernelFrame& frame, std::int32_t* values, std::int32_t count,
                  std::uint32_t seed, std::int32_t range);
