// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The colour processing stage: one raw colour block to one processed colour frame.
#include "preview/ColourStage.h"

#include <algorithm>
#include <cstddef>

#include "colour/ColourProcessor.h"
#include "colour/RgbDecode.h"
#include "frames/FrameAlloc.h"
#include "preview/UVCPreview.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

namespace {

// Bytes of a packed-RGB picture of width x height, bounded by the largest work frame.
size_t pictureBytes(uint64_t width, uint64_t height) {
  const uint64_t bound = UVCPreview::kColourWorkBytes;
  if (width > bound || height > bound) return UVCPreview::kColourWorkBytes;
  return static_cast<size_t>(std::min<uint64_t>(width * height * 3u, bound));
}

// The sensor picture of a colour resolution.
size_t resolutionBytes(int resolution) {
  const wire::PictureSize sensor = wire::colourResolution(resolution).sensor;
  return pictureBytes(sensor.width, sensor.height);
}

}  // namespace

ColourStage::ColourStage(UVCPreview& engine)
    : mEngine(engine),
      mRgbDecode(std::make_unique<RgbDecode>()),
      mColourProcessor(std::make_unique<ColourProcessor>()),
      mWorkFrame(engine.get_frame(resolutionBytes(engine.settings().rgbResolution()))) {}

ColourStage::~ColourStage() { releaseLibraryFrame(mWorkFrame); }

uvc_frame* ColourStage::workFrameFor(const uvc_frame* raw, const ColourStageSettings& settings) {
  size_t needed = raw != nullptr ? pictureBytes(raw->width, raw->height) : 0;
  if (settings.correctionEnabled) {
    // The correction reads the whole 640x360 picture at the cut resolution,
    // the output size at the others.
    const bool wide = settings.rgbResolution == wire::kColourCutResolution;
    needed = std::max(needed, wide ? pictureBytes(wire::kColourWideSize.width, wire::kColourWideSize.height)
                                   : pictureBytes(settings.outputWidth, settings.outputHeight));
  }
  if (mWorkFrame != nullptr && mWorkFrame->data_bytes >= needed) return mWorkFrame;
  uvc_frame* larger = mEngine.get_frame(needed);
  if (larger == nullptr) return nullptr;
  releaseLibraryFrame(mWorkFrame);
  mWorkFrame = larger;
  return mWorkFrame;
}

size_t ColourStage::leadBytesFor(const uvc_frame* raw) const {
  if (raw == nullptr || raw->frametypeid != 1) return 0;  // delivered alone, colour at the front
  const EngineFlags& flags = mEngine.flags();
  if (!flags.mapRgbToDepth.load(std::memory_order_relaxed) ||
      !flags.mapRgbToIr.load(std::memory_order_relaxed) ||
      flags.mapDepthToRgb.load(std::memory_order_relaxed)) {
    return 0;
  }
  // Pictures of 640 on their longer side (the cut one) are registered onto
  // unscaled, mostly ahead, into a frame of the depth/IR thread's.
  const uint64_t pixels = static_cast<uint64_t>(raw->width) * raw->height;
  const bool scaled = std::max(raw->width, raw->height) > wire::kColourScaledSize.width;
  if (!scaled || pixels * 3u > UVCPreview::kColourWorkBytes) return 0;
  // Depth and IR registered onto the picture: 2 bytes a pixel each.
  return static_cast<size_t>(pixels) * 4u;
}

// Frames are dropped (with their log line) while a work-mode or resolution
// change is under way and when the block does not decode.
void ColourStage::process(const uvc_frame* frame, bool forDelivery) {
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
  // A missing work frame is the processor's to report (it drops the frame).
  const size_t lead = forDelivery ? leadBytesFor(frame) : 0;
  FrameRecycler* frames = lead > 0 ? &mEngine.pipeline().mDeliveryFrames : &mEngine.pipeline().mColourFrames;
  uvc_frame* out = mColourProcessor->do_rgb_process(frame, mRgbDecode.get(), workFrameFor(frame, settings),
                                                    settings, &codec, frames, lead);
  if (codec >= 0) mEngine.setColourCodec(codec);
  if (out != nullptr) mEngine.addRgbProcessedFrame(out);
}

}  // namespace tarnel
