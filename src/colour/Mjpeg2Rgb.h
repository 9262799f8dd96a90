// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// JPEG colour pictures to packed RGB through TurboJPEG.
#pragma once

#include <cstddef>

#include "colour/ColourBuffers.h"

namespace tarnel {

// Decodes one JPEG picture of `length` bytes, expected to be width x height,
// into `out` as packed R, G, B rows without gaps. Returns 0 on success and -1 on
// any failure. A header of another size still decodes, at the header's size,
// and returns -1. A picture whose packed RGB exceeds `outCapacity` bytes is
// refused before anything is written. Creates and destroys its decompressor
// within the call, so it may run on any thread.
int Mjpeg2Rgb_new(unsigned char* data, unsigned width, unsigned height, int length,
                  unsigned char* out, size_t outCapacity = kColourWorkFrameBytes);

}  // namespace tarnel
