// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: colour processing stage.
#include "colour/ColourProcessor.h"
#include "preview/UVCPreview.h"

namespace tarnel {

// Colour processing thread; `frame` (a raw colour frame from rgbFrames)
// belongs to the worker, which frees it afterwards. Decodes the MJPEG or
// H.264 picture into the colour work frame, corrects its brightness when
// enabled, cuts and scales the 640x360 picture to 640x480, turns it to
// portrait and queues the processed frame on rgbProcessedFrames for the
// mapping stage. Frames are dropped (with their log line) while a work-mode or
// resolution change is under way and when the block does not decode.
void UVCPreview::do_rgb_process(uvc_frame* frame) {
  ColourStageSettings settings;
  settings.rgbResolution = rgbResolution.load(std::memory_order_relaxed);
  settings.rgbOrientation = rgbOrientation.load(std::memory_order_relaxed);
  settings.correctionEnabled = rgbCorrectionEnabled.load(std::memory_order_relaxed);
  settings.outputWidth = rgbOutWidth.load(std::memory_order_relaxed);
  settings.outputHeight = rgbOutHeight.load(std::memory_order_relaxed);
  settings.isSettingResolution = isSettingResolution.load();
  settings.isSettingWorkMode = isSettingWorkMode.load();

  // The codec seen changes only when a block reaches a decoder (not for a
  // dropped or empty frame); the stream negotiation reads it.
  int32_t codec = -1;
  uvc_frame* out = mColourProcessor->do_rgb_process(frame, mRgbDecode, mRgbWorkFrame, settings, &codec,
                                                    &mColourFrames);
  if (codec >= 0) rgbCodec.store(codec);
  if (out != nullptr) addRgbProcessedFrame(out);
}

}  // namespace tarnel
