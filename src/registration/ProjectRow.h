// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table projection of one depth row for the depth-onto-colour splat.
#pragma once

#include <cstdint>

namespace tarnel {

// What landRow writes for the pixels of one depth row.
//   cells[x]: the colour cell the pixel lands on, row * colourCols + column,
//     for a pixel of depth d with lo < d <= lo + span and d < 65535 whose table
//     projection lies in the colour image; every other pixel gets one of the
//     landing grid's eight spare cells, colourCols * colourRows + (x & 7)
//     (spread so that a run of them does not chain its updates).
//   values[x]: keyBits < 0: the offset d - lo - 1 (0 for a spare cell); else
//     the key offset << keyBits | (keyBase + x), which must fit 32 bits.
//   coords (optional): the landing position (column, row) of every pixel with
//     lo < d <= lo + span that lands, depth 65535 included, else (-1, -1).
//   minY, maxY: set to the smallest and largest row of the cells (not the
//     spare ones); INT_MAX and INT_MIN when there is none.
struct LandedRow {
  uint32_t* cells;
  uint32_t* values;
  int32_t* coords = nullptr;
  int keyBits = -1;
  uint32_t keyBase = 0;
  int minY = 0, maxY = 0;
};

// Projects the `count` pixels of one depth row: `table` is the row of the
// registration table (column and row per pixel), `shift` the per-depth shifts
// (column and row per 16-bit depth). colourCols * colourRows + 8 must fit 32
// bits. Uses AVX2 where the CPU has it, NEON on 64-bit ARM (checked against
// the plain loop at first use); the results are those of TableProjection
// pixel by pixel.
void landRow(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
             int colourRows, unsigned lo, unsigned span, LandedRow& out);

// The same with TableProjection alone, whatever the CPU (the tests compare the two).
void landRowPortable(const uint16_t* depth, const double* table, const double* shift, int count,
                     int colourCols, int colourRows, unsigned lo, unsigned span, LandedRow& out);

// Name of the kernel landRow uses on this CPU: "avx2", "neon" or "portable".
const char* landRowKernel();

}  // namespace tarnel
