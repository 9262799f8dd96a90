// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The mapping stage: pairing by sequence, registration, frame assembly and the hand-over to delivery.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>

#include "frames/uvc_frame.h"
#include "preview/AheadRegistration.h"
#include "preview/AutoExposure.h"
#include "preview/EarlyRegistrations.h"
#include "preview/MappedFrameAssembly.h"

namespace tarnel {

class UVCPreview;

// Takes each processed colour frame C, finds the processed depth/IR frame D
// of the same sequence on the engine's depthIrProcessedFrames, registers
// depth and IR onto the colour picture (or the picture onto depth) as the
// engine's mapping flags say, runs the auto-exposure check on the result and
// puts one frame for delivery on callbackFrames (MappedFrameAssembly; the
// parts lie as DeliveryLayout states).
//
// Thread: map runs on the frame mapping thread only, and everything the
// stage keeps between frames (the mapped images, the scaled colour picture,
// the auto-exposure check) is that thread's. The registration ahead
// (AheadRegistration) runs on the depth/IR thread; it meets this thread only
// in the early registrations (their own lock) and the registration size (an
// atomic). The mapper is the engine's, shared with the calibration set-up
// and used only under the engine's mapper mutex. Flags are the engine's
// atomics, read once per frame.
class MappingStage {
 public:
  static constexpr int kDepthIrWaitMs = 500;  // longest wait for a depth/IR frame to pair with

  explicit MappingStage(UVCPreview& engine);
  MappingStage(const MappingStage&) = delete;
  MappingStage& operator=(const MappingStage&) = delete;

  // The entry point: one processed colour frame, which stays the caller's.
  void map(uvc_frame* colour) { mapFrame(colour, nullptr); }
  // The same for a colour frame the caller hands over (the frame mapping
  // thread's loop): one that holds the room for the depth and IR parts in
  // front of its picture (ColourStage::processForDelivery) becomes the frame
  // for delivery; any other is handed back to its recycler here.
  void mapOwned(uvc_frame* colour);

  // The depth/IR thread's part: registers a processed depth/IR frame onto
  // the colour picture ahead of its colour frame.
  AheadRegistration& ahead() { return mAhead; }
  // stopPreview, after the joins: the frame counter starts again with the
  // next stream, so no result registered ahead may be taken by it.
  void clearEarlyRegistrations() { mEarlyRegistrations.clear(); }
  AutoExposure& autoExposure() { return mAutoExposure; }

  // What the last frame left (tests and diagnostics; frame mapping thread or
  // while the stage is idle). The mapped depth and IR images may be headers
  // over a frame already delivered: only their size is meaningful then.
  const cv::Mat& mappedDepthImage() const { return mMappedDepthImage; }
  const cv::Mat& mappedIrImage() const { return mMappedIrImage; }
  const cv::Mat& mappedRgbImage() const { return mMappedRgbImage; }
  // The size of the picture the stage registered onto last, unscaled
  // (columns << 16 | rows; 0 before the first and after a scaled one).
  uint32_t registrationSize() const { return mRegistrationSize.load(); }

 private:
  friend class MappedFrameAssembly;  // the steps of one frame work on the kept images

  // `owned`: the colour frame's owner when the caller handed it over (else null).
  void mapFrame(uvc_frame* colour, MappedFrameAssembly::OwnedFrame* owned);
  int waitDepthIrProcessedOnce();
  uvc_frame* takePairedDepthIrFrame(const uvc_frame* colour);
  bool assemble(const uvc_frame* colour, const uvc_frame* depthIr, MappedFrameAssembly::OwnedFrame* owned);

  UVCPreview& mEngine;
  // Kept between frames; they keep their storage.
  cv::Mat mMappedDepthImage;  // CV_16UC1, depth registered onto the scaled colour picture
  cv::Mat mMappedIrImage;     // CV_16UC1, IR likewise
  cv::Mat mMappedRgbImage;    // CV_8UC3, colour registered onto depth
  cv::Mat mScaledRgbImage;    // the colour picture scaled to 640 on its larger side (its pixels when read)
  // Depth and IR registered by the depth/IR thread ahead of their colour
  // frame, and the size it registers onto.
  EarlyRegistrations mEarlyRegistrations;
  std::atomic<uint32_t> mRegistrationSize{0};
  AheadRegistration mAhead;
  // The auto-exposure check run on every registered pair; it sends through
  // the engine's command channel.
  AutoExposure mAutoExposure;
};

}  // namespace tarnel
