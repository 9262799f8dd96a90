// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Row kernels of the point cloud: one sampled depth row to packed points.
#pragma once

#include <cstdint>

namespace tarnel {

// One sampled row. A pixel x (0, step, 2 step, ... below cols) with depth d,
// lo <= d < hi, gives the point (columnFactor[x] d, rowFactor d, -d, R, G, B)
// with R, G, B = bgr[3x + 2], bgr[3x + 1], bgr[3x] over 255.
struct CloudRowInput {
  const uint16_t* depth;
  const uint8_t* bgr;
  const float* columnFactor;  // one per column of the image
  int cols;
  int step;
  float rowFactor;
  int lo;  // 0 .. 65536, lo <= hi
  int hi;
};

// Writes the row's points, six floats each, from `out` on and returns their
// number. Every sampled pixel is written and the valid ones kept, so `out`
// must have room for one point per sampled pixel of the row: the slot after
// the last point may be overwritten.
int CloudRow(const CloudRowInput& in, float* out);
// The plain loop, one point at a time; CloudRow takes it where it has no
// vector loop (steps above 1, processors without one).
int CloudRowPortable(const CloudRowInput& in, float* out);
// One row at step 1 straight from the 8-bit levels the colour map is made
// of: a pixel x with depth d, lo <= d < hi, gives the point (columnFactor[x] d,
// rowFactor d, -d, unit[g][0], unit[g][1], unit[g][2]) with g = levels[x], and
// every pixel's colour-map bytes (the first three of rainbow[g]) go to
// colourRow[3x .. 3x + 2]. With unit[g] = R, G, B of rainbow[g] over 255 the
// points are CloudRow's on the colour map it writes.
struct CloudLevelsRowInput {
  const uint16_t* depth;
  const uint8_t* levels;
  const float* columnFactor;
  int cols;
  float rowFactor;
  int lo, hi;
  const float (*unit)[4];   // per level: R / 255, G / 255, B / 255, anything
  const uint32_t* rainbow;  // per level: B, G, R and one byte more
  uint8_t* colourRow;
  // The bytes of `rainbow` as three planes (B, G, R of every level), or null;
  // the VBMI loop makes them from `rainbow` for each row where they are not given.
  const uint8_t (*planes)[256] = nullptr;
};

// Writes the row's points as CloudRow does (the same room) and its colour-map
// row; returns the number of points. Takes the fastest loop of this processor.
int CloudRowFromLevels(const CloudLevelsRowInput& in, float* out);
// The same one point at a time, whatever the processor (the tests compare the two).
int CloudRowFromLevelsPortable(const CloudLevelsRowInput& in, float* out);
// The loops of CloudRowFromLevels, each with the same results:
//   kVbmi     x86-64 processors with AVX-512 VBMI (checked at run time): 64
//             pixels a block, the colours from the rainbow bytes (so `unit`
//             must be the rainbow over 255, as above), packed points stored
//             as whole vectors;
//   kSimd128  four pixels a group (SSE2, NEON), where the build has it;
//   kPortable one pixel at a time.
// Each loop finishes the row's pixels its vector steps leave with the next one.
enum class CloudLevelsLoop { kPortable, kSimd128, kVbmi };
bool CloudLevelsLoopAvailable(CloudLevelsLoop loop);
// `loop` must be available.
int CloudRowFromLevelsWith(CloudLevelsLoop loop, const CloudLevelsRowInput& in, float* out);

// The 8-bit levels of one depth row as cv::Mat::convertTo makes them where
// it has a fused multiply-add: out[x] = the depth times scale plus shift,
// rounded once, to the nearest integer (ties to even), saturated to 0..255.
// Returns false, writing nothing, where this processor has no loop for it
// (with the VBMI loop of the point pass it has one). Whether OpenCV's
// conversion gives the same bytes is for the caller to check.
bool LevelsRowFused(const uint16_t* depth, int cols, float scale, float shift, uint8_t* out);

// Number of valid sampled pixels of the row.
int CloudRowCount(const CloudRowInput& in);
// "simd128" or "portable": the loop CloudRow uses at step 1 on this build.
const char* CloudRowKernel();

}  // namespace tarnel
