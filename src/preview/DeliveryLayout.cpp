// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The one rule for where the parts of a frame for delivery lie: the mapping stage writes by it, delivery
// reads by it.
#include "preview/DeliveryLayout.h"

namespace tarnel {

DeliveryLayout DeliveryLayout::of(const uvc_frame& frame, bool colourPresent, bool depthToRgb,
                                  bool rgbToDepthIr, uint64_t depthOutWidth, uint64_t depthOutHeight) {
  return ofParts(frame.depthStatus == 1, frame.irStatus == 1, colourPresent,
                 rgbToDepthIr ? frame.width : depthOutWidth, rgbToDepthIr ? frame.height : depthOutHeight,
                 depthToRgb ? depthOutWidth : frame.width, depthToRgb ? depthOutHeight : frame.height);
}

DeliveryLayout DeliveryLayout::ofParts(bool withDepth, bool withIr, bool withColour, uint64_t depthWidth,
                                       uint64_t depthHeight, uint64_t colourWidth, uint64_t colourHeight) {
  DeliveryLayout l;
  l.withDepth = withDepth;
  l.withIr = withIr;
  l.withColour = withColour;
  l.depthWidth = depthWidth;
  l.depthHeight = depthHeight;
  l.colourWidth = colourWidth;
  l.colourHeight = colourHeight;
  l.depthBytes = l.depthWidth * l.depthHeight * 2;
  l.colourBytes = l.colourWidth * l.colourHeight * 3;
  uint64_t at = 0;
  if (l.withDepth) {
    l.depthOffset = at;
    at += l.depthBytes;
  }
  if (l.withIr) {
    l.irOffset = at;
    at += l.depthBytes;
  }
  if (l.withColour) {
    l.colourOffset = at;
    at += l.colourBytes;
  }
  l.needed = at;
  return l;
}

}  // namespace tarnel
