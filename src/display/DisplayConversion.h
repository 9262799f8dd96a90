// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Conversion of delivered depth, IR and colour pixels into RGBA_8888 display pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// Bytes per pixel of the layouts involved.
constexpr int kY16BytesPerPixel = 2;   // unsigned 16-bit, native byte order
constexpr int kRgbBytesPerPixel = 3;   // R, G, B
constexpr int kRgbaBytesPerPixel = 4;  // R, G, B, A

// Bytes of an image of width x height pixels of bpp bytes, rows without gaps;
// 0 when a dimension is not positive.
constexpr uint64_t imageBytes(int width, int height, int bpp) {
  return (width <= 0 || height <= 0)
             ? 0
             : static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(bpp);
}

// 16-bit image (depth in mm or IR) to grey RGBA: g = round(v * 255.0 / maxValue)
// saturated to 0..255, pixel (g, g, g, 255). Reads width x height x 2 bytes of
// src, writes width x height x 4 bytes of dst. Returns 0; -1 (nothing written)
// for a null pointer, a size that is not positive or a maxValue below 1.
// Thread-safe: touches nothing but its arguments.
int Y16ToRgba(const char* src, char* dst, int width, int height, int maxValue);

// Packed 3-byte colour image to RGBA: (b0, b1, b2) becomes (b0, b1, b2, 255),
// the byte order kept. Returns 0; -1 (nothing written) for a null pointer or a
// size that is not positive. Thread-safe.
int RgbToRgba(const char* src, char* dst, int width, int height);

}  // namespace tarnel
