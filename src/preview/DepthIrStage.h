// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The depth/IR processing stage: one raw ToF frame to one processed depth-and-IR frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "frames/uvc_frame.h"

namespace tarnel {

class UVCPreview;

// Takes each raw ToF frame of the engine's depthIrFrames, decodes it with the
// engine's tables into its depth work frame (DepthIrProcessor), has the
// mapping stage register it ahead of its colour frame, and puts the
// processed frame (depth pixels, then IR pixels) on depthIrProcessedFrames.
//
// Thread: the depth/IR processing thread only; the work frame is its own.
// Shared: the engine's decode tables (guarded by the depth subsystem) and
// depth orientation (an atomic), and the centre depth value, which any
// thread reads.
class DepthIrStage {
 public:
  // Draws the work frame from the engine's pool.
  explicit DepthIrStage(UVCPreview& engine);
  ~DepthIrStage();
  DepthIrStage(const DepthIrStage&) = delete;
  DepthIrStage& operator=(const DepthIrStage&) = delete;

  // The entry point: one raw ToF frame, which stays the caller's.
  void process(const uvc_frame* raw);

  // The value of the processed depth image's centre pixel after the last
  // frame with a depth image (0 until the first). Any thread.
  uint16_t centerDepthValue() const { return mCenterDepthValue.load(std::memory_order_relaxed); }
  // Scratch of the decode: after a frame, the landscape depth image after
  // PreProcDepth (tests, benchmarks, fuzz targets; not while the stage runs).
  uvc_frame* workFrame() const { return mWorkFrame; }

 private:
  UVCPreview& mEngine;
  uvc_frame* mWorkFrame = nullptr;  // one 640x480 depth image (614,400 bytes)
  std::atomic<uint16_t> mCenterDepthValue{0};
};

}  // namespace tarnel
