// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour processing stage: one raw colour block to one processed colour frame.
#include "preview/ColourStage.h"

#include "colour/ColourProcessor.h"
#include "colour/RgbDecode.h"
#include "frames/FrameAlloc.h"
#include "preview/UVCPreview.h"

namespace tarnel {

ColourStage::ColourStage(UVCPreview& engine)
    : mEngine(engine),
      mRgbDecode(std::make_unique<RgbDecode>()),
      mColourProcessor(std::make_unique<ColourProcessor>()),
      mWorkFrame(engine.get_frame(UVCPreview::kColourWorkBytes)) {}

ColourStage::~ColourStage() { releaseLibraryFrame(mWorkFrame); }

// Frames are dropped (with their log line) while a work-mode or resolution
// change is under way and when the block does not decode.
void ColourStage::process(const uvc_frame* frame) {
  ColourStageSettings settings;
  settings.rgbResolution = mEngine.settings().rgbResolution();
  settings.rgbOrientation = mEngine.stream().rgbOrientation.load(std::memory_order_relaxed);
  settings.correctionEnabled = mEngine.flags().rgbCorrectionEnabled.load(std::memory_order_relaxed);
  settings.outputWidth = mEngine.stream().rgbOutWidth.load(std::memory_order_relaxed);
  settings.outputHeight = mEngine.stream().rgbOutHeight.load(std::memory_order_relaxed);
  settings.isSettingResolution = mEngine.runState().isSettingResolution.load();
  settings.isSettingWorkMode = mEngine.runState().isSettingWorkMode.load();

  // The codec seen changes only when a block reaches a decoder (not for a
  // dropped or empty frame); the stream negotiation reads it.
  int32_t codec = -1;
  uvc_frame* out = mColourProcessor->do_rgb_process(frame, mRgbDecode.get(), mWorkFrame, settings, &codec,
                                                    &mEngine.pipeline().mColourFrames);
  if (codec >= 0) mEngine.setColourCodec(codec);
  if (out != nullptr) mEngine.addRgbProcessedFrame(out);
}

}  // namespace tarnel
