// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour processing stage: one raw colour block to one processed colour frame.
#pragma once

#include <memory>

#include "frames/uvc_frame.h"

namespace tarnel {

class ColourProcessor;
class RgbDecode;
class UVCPreview;

// Takes each raw colour frame of the engine's rgbFrames, decodes the MJPEG
// or H.264 picture into its work frame, corrects its brightness when
// enabled, cuts and scales the 640x360 picture to 640x480, turns it to
// portrait (ColourProcessor) and puts the processed frame on
// rgbProcessedFrames for the mapping stage.
//
// Thread: the colour processing thread only; the decoders and the work frame
// are its own. Shared: the engine's colour settings and flags (atomics, read
// once per frame) and the codec seen, which the stream negotiation reads.
class ColourStage {
 public:
  // Makes the decoders and draws the work frame from the engine's pool.
  explicit ColourStage(UVCPreview& engine);
  ~ColourStage();
  ColourStage(const ColourStage&) = delete;
  ColourStage& operator=(const ColourStage&) = delete;

  // The entry point: one raw colour frame, which stays the caller's.
  void process(const uvc_frame* raw);

  // Scratch of the decode (fuzz targets and tests; not while the stage runs).
  uvc_frame* workFrame() const { return mWorkFrame; }

 private:
  UVCPreview& mEngine;
  std::unique_ptr<RgbDecode> mRgbDecode;              // H.264
  std::unique_ptr<ColourProcessor> mColourProcessor;  // MJPEG, correction, cut, scale and turn
  uvc_frame* mWorkFrame = nullptr;                    // >= 8,294,400 bytes
};

}  // namespace tarnel
