// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Where the depth, IR and colour parts lie in a frame for delivery, and their sizes.
#pragma once

#include <cstdint>

#include "frames/uvc_frame.h"

namespace tarnel {

// Parts follow each other in data: depth (if depthStatus is 1), IR (if
// irStatus is 1), colour (if the stream carries colour). Depth and IR are
// 2 bytes a pixel at the depth size, colour 3 bytes at the colour size.
struct DeliveryLayout {
  bool withDepth = false;
  bool withIr = false;
  bool withColour = false;
  uint64_t depthWidth = 0, depthHeight = 0;    // depth and IR parts
  uint64_t colourWidth = 0, colourHeight = 0;  // colour part
  uint64_t depthBytes = 0;                     // one depth or IR part
  uint64_t colourBytes = 0;
  uint64_t depthOffset = 0, irOffset = 0, colourOffset = 0;  // meaningful for present parts
  uint64_t needed = 0;                                       // bytes of all present parts

  // depthOut*: the engine's depth/IR output size. With RGBToDepth and RGBToIR
  // both set depth and IR are registered onto colour and have the frame's
  // width/height; with DepthToRGB colour is registered onto depth and has the
  // depth/IR output size.
  static DeliveryLayout of(const uvc_frame& frame, bool colourPresent, bool depthToRgb, bool rgbToDepthIr,
                           uint64_t depthOutWidth, uint64_t depthOutHeight);
  // The parts present as the flags say, of the given sizes: what `of` reads
  // and what the mapping stage writes, from the sizes of the parts it made.
  static DeliveryLayout ofParts(bool withDepth, bool withIr, bool withColour, uint64_t depthWidth,
                                uint64_t depthHeight, uint64_t colourWidth, uint64_t colourHeight);
};

}  // namespace tarnel
