// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour processing stage: one raw colour block to one processed colour frame.
#pragma once

#include <cstddef>
#include <memory>

#include "frames/uvc_frame.h"

namespace tarnel {

class ColourProcessor;
class RgbDecode;
class UVCPreview;
struct ColourStageSettings;

// Takes each raw colour frame of the engine's rgbFrames, decodes the MJPEG
// or H.264 picture into its work frame, corrects its brightness when
// enabled, cuts and scales the 640x360 picture to 640x480, turns it to
// portrait (ColourProcessor) and puts the processed frame on
// rgbProcessedFrames for the mapping stage; at 1280x720 and 1920x1080 in
// the running engine that frame is the frame for delivery, the picture in
// its colour part.
//
// Thread: the colour processing thread only; the decoders and the work frame
// are its own. Shared: the engine's colour settings and flags and its
// mapping flags (atomics, read once per frame), the codec seen, which the
// stream negotiation reads, and the frame recyclers (thread-safe).
class ColourStage {
 public:
  // Makes the decoders and draws the work frame from the engine's pool, with
  // room for a picture of the colour resolution set now.
  explicit ColourStage(UVCPreview& engine);
  ~ColourStage();
  ColourStage(const ColourStage&) = delete;
  ColourStage& operator=(const ColourStage&) = delete;

  // The entry point: one raw colour frame, which stays the caller's.
  void process(const uvc_frame* raw) { process(raw, false); }
  // The same on the colour thread of the running engine, whose mapping
  // stage takes the processed frame over (MappingStage::mapOwned): with the
  // default mapping flags and a picture the mapping stage scales for the
  // registration (nothing registered ahead), the frame is one for delivery,
  // with the room for the depth and IR parts in front of the picture
  // (DeliveryLayout), so that the picture is written once.
  void processForDelivery(const uvc_frame* raw) { process(raw, true); }

  // Scratch of the decode (fuzz targets and tests; not while the stage runs).
  uvc_frame* workFrame() const { return mWorkFrame; }
  // The work frame with room for `raw`'s announced picture (and the picture
  // the correction reads, when `settings` enable it), at most
  // UVCPreview::kColourWorkBytes: a frame grows when the resolution does and
  // never shrinks. Null when the larger buffer cannot be had (the old one is
  // then kept). Colour thread, or while the stage is idle.
  uvc_frame* workFrameFor(const uvc_frame* raw, const ColourStageSettings& settings);

 private:
  void process(const uvc_frame* raw, bool forDelivery);
  // Bytes to leave in front of the picture of `raw` (0: a plain colour frame).
  size_t leadBytesFor(const uvc_frame* raw) const;

  UVCPreview& mEngine;
  std::unique_ptr<RgbDecode> mRgbDecode;              // H.264
  std::unique_ptr<ColourProcessor> mColourProcessor;  // MJPEG, correction, cut, scale and turn
  uvc_frame* mWorkFrame = nullptr;                    // its data_bytes are its capacity
};

}  // namespace tarnel
