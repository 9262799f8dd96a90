// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table projection of one depth row for the depth-onto-colour splat.
#pragma once

#include <cstdint>

namespace tarnel {

// Projects the `count` pixels of one depth row. A pixel of depth d with
// lo < d <= lo + span that lands in the colour image of colourCols x
// colourRows gets its colour (column, row) in coords[2x], coords[2x + 1],
// every other pixel (-1, -1). `table` is the row of the registration table
// (column and row per pixel), `shift` the per-depth shifts (column and row per
// 16-bit depth). minY and maxY become the smallest and largest landing row
// (INT_MAX and INT_MIN when none lands).
// Every landing pixel whose depth is not 65535 also gets a splat entry, in
// pixel order: ((d - 1) << 16 | ir[x]) << 32 | row << 16 | column; `entries`
// must have room for count + 3 of them (the vector kernel stores whole
// vectors) and `entryCount` becomes their number.
// Uses AVX2 where the CPU has it; the results are those of TableProjection
// pixel by pixel.
void projectRow(const uint16_t* depth, const uint16_t* ir, const double* table, const double* shift, int count,
                int colourCols, int colourRows, unsigned lo, unsigned span, int32_t* coords, int& minY, int& maxY,
                uint64_t* entries, int& entryCount);

// The same with TableProjection alone, whatever the CPU (the tests compare the two).
void projectRowPortable(const uint16_t* depth, const uint16_t* ir, const double* table, const double* shift,
                        int count, int colourCols, int colourRows, unsigned lo, unsigned span, int32_t* coords,
                        int& minY, int& maxY, uint64_t* entries, int& entryCount);

// Landing cells of one depth row for the landing grid (LandingGrid.h): a
// pixel of depth d with lo < d <= lo + span and d < 65535 that lands in the
// colour image of colourCols x colourRows gets cells[x] = row * colourCols +
// column and the offset d - lo - 1; every other pixel gets one of the grid's
// eight spare cells, cells[x] = colourCols * colourRows + (x & 7) (spread so
// that a run of them does not chain its updates), and the offset 0.
// values[x] is the offset when keyBits < 0, else the key offset << keyBits |
// (keyBase + x), which must fit 32 bits. colourCols * colourRows + 8 must fit
// 32 bits. Uses AVX2 where the CPU has it; the results are those of
// TableProjection.
void landRow(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
             int colourRows, unsigned lo, unsigned span, uint32_t* cells, uint32_t* values, int keyBits = -1,
             uint32_t keyBase = 0);
void landRowPortable(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
                     int colourRows, unsigned lo, unsigned span, uint32_t* cells, uint32_t* values,
                     int keyBits = -1, uint32_t keyBase = 0);

// Name of the kernel projectRow uses on this CPU: "avx2" or "portable".
const char* projectRowKernel();

}  // namespace tarnel
