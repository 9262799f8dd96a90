// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Native frame delivery: the listener the frame callback thread calls with each delivered frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// One image of a delivered frame. `data` points into the frame for delivery:
// valid only during FrameListener::onFrame (copy the pixels to keep them).
// Rows follow each other without gaps: bytes = width x height x bytesPerPixel.
struct DeliveredImage {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;  // 2: unsigned 16-bit depth (mm) or IR; 3: colour R, G, B
  const uint8_t* data = nullptr;
  size_t bytes = 0;
};

// Receives the frames the Java IFrameCallback receives, with the same parts,
// sizes and pixels (mirrored as set), for applications and tools that run
// without a Java virtual machine. Registered with UVCPreview::setFrameListener
// or UVCCamera::setFrameListener.
class FrameListener {
 public:
  virtual ~FrameListener() = default;
  // Frame callback thread, once per delivered frame, before the Java callback.
  // A part that the frame does not carry is null. frameIndex is the composite
  // frame's sequence number, timeStamp its arrival time in ms. Must not
  // register or unregister a listener, nor stop the preview.
  virtual void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
                       int frameIndex, uint64_t timeStamp) = 0;
};

}  // namespace tarnel
