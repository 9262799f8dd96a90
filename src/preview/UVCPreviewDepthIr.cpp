// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: Depth/IR processing stage.
#include <opencv2/core.hpp>

#include <chrono>
#include <mutex>

#include "depth/DepthIrProcessor.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"

namespace tarnel {

// Depth/IR processing thread; `frame` (a raw ToF frame from depthIrFrames)
// belongs to the worker, which frees it afterwards. Decodes it with the
// engine's tables into the depth work frame, runs PreProcDepth, turns depth
// and IR to portrait for depth orientation 1 or 3 and queues one processed
// frame (depth pixels, then IR pixels) on depthIrProcessedFrames, from which
// the mapping stage takes it. Nothing is queued for a frame without data, a
// payload of the wrong length, or data type 6.
//
// Centre depth: after every frame whose depth image is present, the value of
// the processed depth image's centre pixel (row height / 2, column width / 2
// of the image as queued: row 320, column 240 in portrait) is stored in
// centerDepthValue, which getCenterDepthValue reads from any thread. Frames
// without a depth image leave the last value in place; it is 0 until the
// first one.
void UVCPreview::do_depth_ir_process(uvc_frame* frame) {
  uvc_frame* out = DepthIrProcessor::do_depth_ir_process(frame, mDepthDecoder, *mDepthWorkFrame,
                                                         depthOrientation.load(std::memory_order_relaxed),
                                                         &mDepthIrFrames);
  if (out == nullptr) return;
  if (out->depthStatus == 1 && out->data_bytes >= DepthIrProcessor::kOutputBytes / 2 && out->width > 0 &&
      out->height > 0) {
    const uint16_t* depth = static_cast<const uint16_t*>(out->data);
    const size_t centre = static_cast<size_t>(out->height / 2) * out->width + out->width / 2;
    centerDepthValue.store(depth[centre], std::memory_order_relaxed);
  }
  registerAhead(out);
  addDepthIrProcessedFrame(out);
}

// The registration of depth and IR onto the colour picture needs only the
// picture's size, which is the one the mapping stage registered onto last:
// done here, it runs while the colour stage still decodes the frame's picture.
// It goes straight into a frame for delivery (depth part, IR part, room for
// the colour part), which the mapping stage takes and completes (or it
// registers itself when there is none, for instance for the first frames or
// after a size change).
// The same mapper, under the same lock, as the mapping stage's own. It runs
// lean (on this thread alone, without the landing positions nothing here
// reads) while that keeps the frame on time, else with one of the mapper's
// helper threads (AheadPace).
void UVCPreview::registerAhead(const uvc_frame* d) {
  if (!mapRgbToDepth.load() || !mapRgbToIr.load()) return;
  // Behind the camera (the next ToF frame already waits): the time goes to
  // keeping up, and the mapping stage registers this frame itself.
  if (depthIrFrames.size() > 0) return;
  if (d->depthStatus != 1 || d->irStatus != 1 || d->data == nullptr) return;
  const uint32_t size = mRegistrationSize.load();
  const int cols = static_cast<int>(size >> 16), rows = static_cast<int>(size & 0xFFFFu);
  const int dw = static_cast<int>(d->width), dh = static_cast<int>(d->height);
  const size_t n = static_cast<size_t>(d->width) * d->height * 2;
  if (cols <= 0 || rows <= 0 || dw <= 0 || dh <= 0 || d->data_bytes < 2 * n) return;

  const EarlyRegistrations::Claim slot = mEarlyRegistrations.beginWrite(d->sequence, cols, rows);
  if (slot.slot < 0) return;
  // Depth and IR of the picture's size, then its colour (the default mapping flags' frame).
  const size_t part = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  uvc_frame* frame = mDeliveryFrames.take(part * (2 + 2 + 3));
  uint32_t generation = 0;
  if (frame != nullptr) {
    bool done = false;
    std::lock_guard<std::mutex> lock(mMapperMutex);
    if (mCoordinateMapper != nullptr) {
      generation = mCoordinateMapper->generation();
      auto* pixels = static_cast<uint8_t*>(d->data);
      auto* out = static_cast<uint8_t*>(frame->data);
      const bool lean = mAheadPace.lean();
      const auto start = std::chrono::steady_clock::now();
      try {
        mCoordinateMapper->mapRGBFrameToDepthIRSpaceInto(
            cv::Mat(dh, dw, CV_16UC1, pixels), cv::Mat(dh, dw, CV_16UC1, pixels + n), cv::Size(cols, rows),
            cv::Mat(rows, cols, CV_16UC1, out), cv::Mat(rows, cols, CV_16UC1, out + 2 * part),
            lean ? CoordinateMapper::SplatMode::Lean : CoordinateMapper::SplatMode::Paired);
        done = true;
      } catch (const cv::Exception&) {
        // Not for these images: the mapping stage registers (and reports) itself.
      }
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      mAheadPace.record(lean, took.count());
    }
    if (!done) {
      FrameRecycler::recycle(frame);
      frame = nullptr;
    }
  }
  mEarlyRegistrations.endWrite(slot, frame, generation);
}

}  // namespace tarnel
