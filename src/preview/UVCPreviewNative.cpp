// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: native delivery (FrameListener), the composite-frame tap and the delivery part layout.
#include <mutex>

#include "preview/CompositeFrameListener.h"
#include "preview/DeliveryLayout.h"
#include "preview/FrameListener.h"
#include "preview/UVCPreview.h"

namespace tarnel {

DeliveryLayout DeliveryLayout::of(const uvc_frame& frame, bool colourPresent, bool depthToRgb, bool rgbToDepthIr,
                                  uint64_t depthOutWidth, uint64_t depthOutHeight) {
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

// Application thread. Waits for a call in progress on the frame callback
// thread, so the previous listener is no longer called once this returns.
void UVCPreview::setFrameListener(FrameListener* listener) {
  std::lock_guard<std::mutex> lock(mFrameListenerMutex);
  mFrameListener = listener;
}

bool UVCPreview::hasFrameListener() {
  std::lock_guard<std::mutex> lock(mFrameListenerMutex);
  return mFrameListener != nullptr;
}

// Frame callback thread: `frame` holds the parts of `layout` (checked by the
// caller), already mirrored.
void UVCPreview::notifyFrameListener(const uvc_frame& frame, const DeliveryLayout& layout) {
  std::lock_guard<std::mutex> lock(mFrameListenerMutex);
  if (mFrameListener == nullptr) return;
  const auto* base = static_cast<const uint8_t*>(frame.data);
  auto image = [&](uint64_t offset, uint64_t width, uint64_t height, int bpp, uint64_t bytes) {
    DeliveredImage im;
    im.width = static_cast<int>(width);
    im.height = static_cast<int>(height);
    im.bytesPerPixel = bpp;
    im.data = base + offset;
    im.bytes = static_cast<size_t>(bytes);
    return im;
  };
  DeliveredImage depth, ir, colour;
  if (layout.withDepth) depth = image(layout.depthOffset, layout.depthWidth, layout.depthHeight, 2, layout.depthBytes);
  if (layout.withIr) ir = image(layout.irOffset, layout.depthWidth, layout.depthHeight, 2, layout.depthBytes);
  if (layout.withColour) {
    colour = image(layout.colourOffset, layout.colourWidth, layout.colourHeight, 3, layout.colourBytes);
  }
  mFrameListener->onFrame(layout.withDepth ? &depth : nullptr, layout.withIr ? &ir : nullptr,
                          layout.withColour ? &colour : nullptr, static_cast<int>(frame.sequence),
                          static_cast<uint64_t>(frame.timeStamp));
}

// Application thread; as setFrameListener, waits for a call in progress.
void UVCPreview::setCompositeFrameListener(CompositeFrameListener* listener) {
  std::lock_guard<std::mutex> lock(mCompositeListenerMutex);
  mCompositeListener = listener;
}

// Capture thread or the USB library's event thread.
void UVCPreview::notifyCompositeFrame(const uint8_t* data, size_t bytes) {
  std::lock_guard<std::mutex> lock(mCompositeListenerMutex);
  if (mCompositeListener != nullptr) mCompositeListener->onCompositeFrame(data, bytes);
}

}  // namespace tarnel
