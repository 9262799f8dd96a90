// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Luma of one BGR pixel, as OpenCV's BGR-to-I420 conversion computes its Y plane.
#pragma once

#include <cstdint>

namespace tarnel {

// BT.601 studio-range luma in 20-bit fixed point: Y = 16 + 219/255 of the
// weighted sum, rounded half up. The same value as the Y plane of OpenCV's
// COLOR_BGR2YUV_I420 for every one of the 2^24 colours (the tests compare all
// of them); the auto-exposure check reads single pixels this way instead of
// converting a whole picture.
inline uint8_t Bt601Luma(uint8_t b, uint8_t g, uint8_t r) {
  constexpr int32_t kRed = 269484, kGreen = 528482, kBlue = 102760;
  constexpr int32_t kOffset = (16 << 20) + (1 << 19);
  return static_cast<uint8_t>((kRed * r + kGreen * g + kBlue * b + kOffset) >> 20);
}

}  // namespace tarnel
