// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fast kernels of the ToF decode: one plane of the payload to 16-bit pixels, and the portrait turn.
#pragma once

#include <cstdint>

namespace tarnel::tof {

// Payload layout (921,600 bytes): 960 chunks of 960 bytes; the first 480 bytes
// of a chunk belong to the depth plane, the last 480 to the IR plane. Within a
// plane, half A is chunks 0..479 and half B chunks 480..959, so image row y is
// packed in the half-chunks of chunk y (A) and chunk y + 480 (B): per group of
// three A bytes a0..a2 and three B bytes b0..b2, four pixels
//   a0*16 + (a1 & 15), b0*16 + (a1 >> 4), b1*16 + (b2 & 15), a2*16 + (b2 >> 4).
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kChunkBytes = 960;
constexpr int kHalfChunkBytes = 480;
constexpr int kPayloadBytes = kChunkBytes * kChunkBytes;  // 921,600
constexpr int kPixels = kWidth * kHeight;                 // 307,200

enum class Plane { Depth = 0, Ir = 1 };

// How depth codes become millimetres: the range's 4096-entry decode table and,
// beside it, the arithmetic the table was built with (scale = M / 4096 and
// c = (int)(M * 0.004f), both in 32-bit float, saturation to M). When
// `arithmeticExact` is set, the vector kernels compute the entries instead of
// looking them up, which is several times faster than a per-pixel gather;
// MakeDepthMap sets it only after checking that this computation gives every
// one of the 4096 entries bit for bit, so the output is always table[code].
// The table must stay unchanged while a map refers to it.
//
// `integerExact` marks tables that the all-integer rounding
//   v = (16 code * M) >> 16, plus 1 when bit 15 of that product is set
// (code * M / 4096 rounded half up, then saturated as above) reproduces bit
// for bit; the AVX2 kernel then maps 16 pixels with one rounding 16-bit
// multiply (two for M >= 32768) instead of float conversions. It holds for most maximum depths (every one
// the camera reports); where the float product rounds differently, the float
// arithmetic or the lookups are used.
struct DepthMap {
  const uint16_t* table = nullptr;
  float scale = 0.0f;
  uint16_t saturation = 0;  // c
  uint16_t maxDepth = 0;    // M
  bool arithmeticExact = false;
  bool integerExact = false;
};

// Describes `table` (4096 entries, built for maximum depth maxDepth).
DepthMap MakeDepthMap(const uint16_t* table, uint16_t maxDepth);

// Decodes one plane of `payload` into a 640x480 row-major image. With a depth
// map every pixel becomes map->table[code], otherwise the raw 12-bit code.
void DecodeTofPlane(const uint8_t* payload, Plane plane, const DepthMap* map, uint16_t* out);

// As DecodeTofPlane, turned 90 degrees counter-clockwise in the same pass:
// `out` is 480 wide and 640 high, out(i, j) = decoded(j, 639 - i).
void DecodeTofPlaneCcw90(const uint8_t* payload, Plane plane, const DepthMap* map, uint16_t* out);

// Both planes of `payload` in one pass over its chunks (row y of each plane
// comes from the same two chunks, so every chunk is read once): depth into
// the 640x480 image `depth` as DecodeTofPlane does, IR into `ir` as
// DecodeTofPlane (irCcw90 false) or DecodeTofPlaneCcw90 (true) does.
void DecodeTofPayload(const uint8_t* payload, const DepthMap* map, uint16_t* depth, uint16_t* ir,
                      bool irCcw90);

// Turns a w x h image of 16-bit pixels 90 degrees counter-clockwise into `out`
// (h wide, w high): out(i, j) = in(j, w - 1 - i). `in` and `out` must not overlap.
void RotateCcw90U16(const uint16_t* in, int w, int h, uint16_t* out);

// Name of the kernel set picked for this CPU ("avx512", "avx2", "ssse3", "sse2", "neon", "scalar"), for
// benchmarks.
const char* KernelName();

// Forces the portable kernels (tests compare both sets on the same machine).
void ForceScalarKernels(bool on);

}  // namespace tarnel::tof
