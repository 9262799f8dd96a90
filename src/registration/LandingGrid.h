// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR onto colour through the colour cells the depth pixels land on.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace tarnel {

class StripeWorkers;

// The depth/IR splat of mapRGBFrameToDepthIRSpace (every depth pixel with lo
// < d <= lo + span, in row-major order, writes d and its IR value into the
// 2 x 2 colour block of rows Y - 1, Y and columns X - 1, X around its landing
// cell (X, Y) where d is strictly smaller than what the pixel holds; the last
// colour row and column are never written; unreached pixels read 0, 0) in two
// passes instead of four read-modify-writes per depth pixel:
//   1. every landing depth pixel leaves one key in its landing cell, the
//      smallest of the keys that landed there, key = (d - lo - 1, row-major
//      index of the depth pixel) compared in that order;
//   2. colour pixel (r, c) takes the smallest key of cells (r, c), (r, c + 1),
//      (r + 1, c), (r + 1, c + 1): those are exactly the cells whose blocks
//      cover it, and the smallest key is the nearest depth and, among equal
//      depths, the first depth pixel in row-major order, i.e. the plain loop's
//      winner. Its depth and its IR value (looked up by index) are written.
// A minimum does not depend on the order its candidates come in, so the
// result is the plain loop's whatever the order of the pixels, and the passes
// split over threads without locks: with helpers, each thread lands a stripe
// of depth rows in a grid of its own, then each writes a band of colour rows
// from the smallest key over all grids.
// Keys take 32 bits while span and the pixel count leave room for both parts
// (the default depth ranges of every mode but the far ones of groups 1 and 2),
// else 64 bits.
class LandingGrid {
 public:
  // Grids (threads) a splat with helpers uses at most. A part fills and
  // contributes only the grid rows its landings reach, so a part more costs
  // little beyond its wake-up.
  static constexpr int kMaxParts = 6;

  // `table`: the registration table (two doubles a depth pixel, the size of
  // `depth`); `shift`: shift_x_ / d and shift_y_ / d for every 16-bit depth.
  // depthOut and irOut: cols x rows without row gaps. `ir` has depth's size.
  // workers: helper threads to share the passes with (none: the calling
  // thread alone). coords: a CV_32SC2 image of depth's size that receives
  // every depth pixel's landing position, (-1, -1) where it has none
  // (nullptr: not wanted). maxParts: the threads to use at most, the calling
  // one included (kMaxParts at most).
  void splat(const cv::Mat& depth, const cv::Mat& ir, const cv::Mat& table, const double* shift, unsigned lo,
             unsigned span, int cols, int rows, uint16_t* depthOut, uint16_t* irOut,
             StripeWorkers* workers = nullptr, cv::Mat* coords = nullptr, int maxParts = kMaxParts);

  // Bits of a key's index part for `pixels` depth pixels; the narrow key
  // holds offsets below 2^(32 - bits) beside it.
  static int indexBits(size_t pixels);

 private:
  template <class Key>
  void run(const cv::Mat& depth, const uint16_t* ir, const cv::Mat& table, const double* shift, unsigned lo,
           unsigned span, int cols, int rows, int bits, std::vector<std::vector<Key>>& grids,
           uint16_t* depthOut, uint16_t* irOut, StripeWorkers* workers, cv::Mat* coords, int maxParts);

  std::vector<std::vector<uint32_t>> narrow_;  // per part: cells of 32-bit keys, then eight spare cells
  std::vector<std::vector<uint64_t>> wide_;    // the same with 64-bit keys
  std::vector<std::vector<uint32_t>> cells_;   // per part: one depth row's landing cells
  std::vector<std::vector<uint32_t>> values_;  // and their keys (narrow) or d - lo - 1 (wide)
  std::vector<uint16_t> irPacked_;             // IR without row gaps, when the input has them
};

// Pass 2 for colour rows [r0, r1) over `gridCount` grids of cols x rows cells
// (row r1 is read when r1 < rows): depth (offset + lo + 1) and IR of each
// pixel's winning key, 0 and 0 where none; the last column and, if among
// them, the last row 0. `ir` holds the depth pixels' IR values by row-major
// index.
void resolveLandings(const uint32_t* const* grids, int gridCount, int cols, int rows, int r0, int r1,
                     int bits, unsigned lo, const uint16_t* ir, size_t pixels, uint16_t* depthOut,
                     uint16_t* irOut);
// resolveLandings uses AVX2 where the CPU has it and NEON on ARM (where the
// processor has it, checked against the plain pass at first use); the
// Portable forms are the plain pass whatever the CPU (the tests compare them).
void resolveLandingsPortable(const uint32_t* const* grids, int gridCount, int cols, int rows, int r0, int r1,
                             int bits, unsigned lo, const uint16_t* ir, size_t pixels, uint16_t* depthOut,
                             uint16_t* irOut);
void resolveLandingsPortable(const uint64_t* const* grids, int gridCount, int cols, int rows, int r0, int r1,
                             int bits, unsigned lo, const uint16_t* ir, size_t pixels, uint16_t* depthOut,
                             uint16_t* irOut);

// Name of the kernel resolveLandings uses on this CPU: "avx2", "neon" or "portable".
const char* resolveLandingsKernel();

}  // namespace tarnel
