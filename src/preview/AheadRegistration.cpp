// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The mapping stage's registration of depth and IR, done ahead on the depth/IR thread.
#include "preview/AheadRegistration.h"

#include <opencv2/core.hpp>

#include <chrono>
#include <mutex>

#include "frames/FrameRecycler.h"
#include "preview/EarlyRegistrations.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"

namespace tarnel {

void AheadRegistration::registerAhead(const uvc_frame* d) {
  if (!mEngine.flags().mapRgbToDepth.load() || !mEngine.flags().mapRgbToIr.load()) return;
  // Behind the camera (the next ToF frame already waits): the time goes to
  // keeping up, and the mapping stage registers this frame itself.
  if (mEngine.pipeline().depthIrFrames.size() > 0) return;
  if (d->depthStatus != 1 || d->irStatus != 1 || d->data == nullptr) return;
  const uint32_t size = mSize.load();
  const int cols = static_cast<int>(size >> 16), rows = static_cast<int>(size & 0xFFFFu);
  const int dw = static_cast<int>(d->width), dh = static_cast<int>(d->height);
  const size_t n = static_cast<size_t>(d->width) * d->height * 2;
  if (cols <= 0 || rows <= 0 || dw <= 0 || dh <= 0 || d->data_bytes < 2 * n) return;

  const EarlyRegistrations::Claim slot = mResults.beginWrite(d->sequence, cols, rows);
  if (slot.slot < 0) return;
  // Depth and IR of the picture's size, then its colour (the default mapping flags' frame).
  const size_t part = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  uvc_frame* frame = mEngine.pipeline().mDeliveryFrames.take(part * (2 + 2 + 3));
  uint32_t generation = 0;
  if (frame != nullptr) {
    bool done = false;
    std::lock_guard<std::mutex> lock(mEngine.mapperMutex());
    if (mEngine.coordinateMapper() != nullptr) {
      generation = mEngine.coordinateMapper()->generation();
      auto* pixels = static_cast<uint8_t*>(d->data);
      auto* out = static_cast<uint8_t*>(frame->data);
      const bool lean = mPace.lean();
      const auto start = std::chrono::steady_clock::now();
      try {
        mEngine.coordinateMapper()->mapRGBFrameToDepthIRSpaceInto(
            cv::Mat(dh, dw, CV_16UC1, pixels), cv::Mat(dh, dw, CV_16UC1, pixels + n), cv::Size(cols, rows),
            cv::Mat(rows, cols, CV_16UC1, out), cv::Mat(rows, cols, CV_16UC1, out + 2 * part),
            lean ? CoordinateMapper::SplatMode::Lean : CoordinateMapper::SplatMode::Paired);
        done = true;
      } catch (const cv::Exception&) {
        // Not for these images: the mapping stage registers (and reports) itself.
      }
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      mPace.record(lean, took.count());
    }
    if (!done) {
      FrameRecycler::recycle(frame);
      frame = nullptr;
    }
  }
  mResults.endWrite(slot, frame, generation);
}

}  // namespace tarnel
