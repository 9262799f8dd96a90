// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A wider form of swscale's x86-64 conversion of 8-bit 4:2:0 pictures to packed RGB, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// swscale converts 8-bit 4:2:0 (limited range, BT.601) to packed RGB of the
// same size on x86-64 with an SSSE3 converter, 16 pixels a step, in 16-bit
// fixed point: each channel is the saturated sum of the luma term
// mulhi(8 Y - 128, 9539) and chroma terms mulhi(8 U - 1024, 16525) (blue),
// mulhi(8 V - 1024, 13075) (red), mulhi(8 U - 1024, -3209) saturated-plus
// mulhi(8 V - 1024, -6660) (green), where mulhi(a, b) = (a * b) >> 16. This
// does the same with AVX2, 32 pixels a step. It is used only where it was
// checked against the swscale of this process (available()); elsewhere, on
// ARM and on processors without AVX2, swscale converts. Stateless: any thread.
class Yuv420ToRgb {
 public:
  // True on an x86-64 processor with AVX2 when a probe picture holding every
  // pair of chroma samples converts to swscale's bytes (checked once).
  static bool available();

  // Converts `rows` rows of `width` pixels: luma row r at y + r * yStride,
  // its chroma at u + (r / 2) * uStride and v + (r / 2) * vStride (one
  // sample for two pixels, from the first), into packed R, G, B rows at
  // dst + r * dstStride. Writes exactly width * 3 bytes a row. Only when available().
  static void convert(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride, const uint8_t* v,
                      size_t vStride, int width, int rows, uint8_t* dst, size_t dstStride);

  // The same arithmetic one pixel at a time: one row of `width` pixels.
  static void convertRowPortable(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                 uint8_t* dst);
};

}  // namespace tarnel
