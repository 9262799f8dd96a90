// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Automatic brightness correction of a decoded colour picture by a gamma curve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "colour/ColourBuffers.h"

namespace tarnel {

// Corrects the decoded picture in `data` in place (3 bytes a pixel, rows
// without gaps). The geometry is 640 x 360 when rgbResolution is 2, otherwise
// the colour output size (outputWidth columns x outputHeight rows). Nothing
// happens for a null buffer or a geometry larger than `capacity` bytes. The
// table is applied on OpenCV's parallel loop; the call returns when it is done.
void GammaCorrection(char* data, int rgbResolution, uint16_t outputWidth, uint16_t outputHeight,
                     size_t capacity = kColourWorkFrameBytes);

// Exponent from the brightness sample of a columns x rows picture:
// max(mean(m / 128) / 128, 0.5) with m = 15 b0 + 75 b1 + 38 b2 over the
// qualifying sampled pixels (the count starts at 1).
float GammaExponent(const uint8_t* data, int columns, int rows);

// table[i] = 255 * (i / 255)^gamma, rounded to nearest (ties to even), clamped to 0..255.
void GammaTable(float gamma, uint8_t table[256]);

}  // namespace tarnel
