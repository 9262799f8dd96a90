// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Row kernels of colour onto depth: projection with the colour or the nearest-depth cells; colour with the
// occlusion test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// One depth row of colour onto depth, projected as TableProjection does.
// Pixels with lo < d <= lo + span whose projection (X, Y) lies in the colour
// picture land on cell Y * colourCols + X; the others do not.
struct ColourLandingRow {
  const uint16_t* depth;  // count depths
  const double* table;    // the row of the registration table (column and row per pixel)
  const double* shift;    // per-depth shifts (column and row per 16-bit depth)
  int count;
  int colourCols, colourRows;
  unsigned lo, span;
  const uint8_t* colour;  // the colour picture, 3 bytes a pixel, rows `colourStep` bytes apart
  size_t colourStep;
  // Outputs.
  uint32_t* cells;  // the landing cell, or one of eight spare cells colourCols * colourRows + (x & 7)
  uint8_t* dst;  // optional: 3 * count bytes, the landing cell's colour, black for a pixel that does not land
  int32_t* coords;    // optional: (X, Y) of a landing pixel, (0, 0) for the others
  uint16_t* nearest;  // optional: nearest[cell] = min(nearest[cell], d) for every landing pixel
  // Without `nearest`: the smallest and largest landing row, INT_MAX and
  // INT_MIN when none lands (with it, the cells are gathered already and
  // these stay as they are).
  int minY = 0, maxY = 0;
};

// Fills the outputs of `row`. colourCols * colourRows + 8 must fit 32 bits.
// Uses AVX2 where the CPU has it and the picture has no row gaps and fewer
// than 2^29 pixels; the results are those of colourLandRowPortable.
void colourLandRow(ColourLandingRow& row);
// The same pixel by pixel, whatever the CPU (the tests compare the two).
void colourLandRowPortable(ColourLandingRow& row);

// What the occlusion test reads: zbuf holds cellCount values (the 3 x 5
// minimum around each colour cell); occlusionFrom[d] is the smallest depth
// difference d - z that occludes a pixel of depth d at `ratio`: a landing
// pixel of depth d on cell c is occluded when float(d - z) / float(d) >
// ratio for z = zbuf[c], i.e. when d - z >= occlusionFrom[d]. Every landing
// pixel's d is at least its cell's z.
struct OcclusionTest {
  const uint16_t* zbuf;
  uint32_t cellCount;
  const int32_t* occlusionFrom;
  float ratio;
};

// The colour picture the last pass reads: `cols` pixels a row, 3 bytes a
// pixel, rows `step` bytes apart.
struct ColourSource {
  const uint8_t* colour;
  size_t step;
  int cols;
};

// The last pass of colour onto depth on one row, writing all of `dst`: a
// pixel whose cell is a landing one (below cellCount) and that the occlusion
// test above keeps takes the colour at its landing position coords (X, Y);
// the others are black. The portable form tests with occlusionFrom; the
// vector form divides as the plain loop does and finds the colours through
// the cells.
void colourOccludeRow(const OcclusionTest& test, const ColourSource& source, const uint32_t* cells,
                      const int32_t* coords, const uint16_t* depth, int count, uint8_t* dst);
void colourOccludeRowPortable(const OcclusionTest& test, const ColourSource& source, const uint32_t* cells,
                              const int32_t* coords, const uint16_t* depth, int count, uint8_t* dst);

// Name of the kernels colourLandRow and colourOccludeRow use on this CPU: "avx2" or "portable".
const char* colourOntoDepthKernel();

}  // namespace tarnel
