// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The engine's display conversions: depth/IR and colour pixels to RGBA_8888.
#include "display/DisplayConversion.h"
#include "preview/UVCPreview.h"

namespace tarnel {

// Any thread; the conversions read and write only their arguments. 0 for every
// accepted image; -1, with nothing written, for a null buffer, a size that is
// not positive or a maxValue below 1.
int UVCPreview::Y16ToRgba(char* src, char* dst, int width, int height, int maxValue) {
  return ::tarnel::Y16ToRgba(src, dst, width, height, maxValue);
}

int UVCPreview::RgbToRgba(char* src, char* dst, int width, int height) {
  return ::tarnel::RgbToRgba(src, dst, width, height);
}

}  // namespace tarnel
