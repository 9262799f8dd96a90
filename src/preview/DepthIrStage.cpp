// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The depth/IR processing stage: one raw ToF frame to one processed depth-and-IR frame.
#include "preview/DepthIrStage.h"

#include "depth/DepthDecoder.h"
#include "depth/DepthIrProcessor.h"
#include "frames/FrameAlloc.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"

namespace tarnel {

// Depth is 640x480 at every colour resolution: the work frame holds one such image.
DepthIrStage::DepthIrStage(UVCPreview& engine)
    : mEngine(engine), mWorkFrame(engine.get_frame(DepthDecoder::kImageBytes)) {}

DepthIrStage::~DepthIrStage() { releaseLibraryFrame(mWorkFrame); }

// Decodes `frame` into the work frame, runs PreProcDepth, turns depth and IR
// to portrait for depth orientation 1 or 3 and queues one processed frame on
// depthIrProcessedFrames, from which the mapping stage takes it. Nothing is
// queued for a frame without data, a payload of the wrong length, or data
// type 6.
//
// Centre depth: after every frame whose depth image is present, the value of
// the processed depth image's centre pixel (row height / 2, column width / 2
// of the image as queued: row 320, column 240 in portrait) is kept for
// centerDepthValue. Frames without a depth image leave the last value in
// place.
void DepthIrStage::process(const uvc_frame* frame) {
  uvc_frame* out = DepthIrProcessor::do_depth_ir_process(
      frame, mEngine.depthDecoder(), *mWorkFrame,
      mEngine.stream().depthOrientation.load(std::memory_order_relaxed), &mEngine.pipeline().mDepthIrFrames);
  if (out == nullptr) return;
  if (out->depthStatus == 1 && out->data_bytes >= DepthIrProcessor::kOutputBytes / 2 && out->width > 0 &&
      out->height > 0) {
    const uint16_t* depth = static_cast<const uint16_t*>(out->data);
    const size_t centre = static_cast<size_t>(out->height / 2) * out->width + out->width / 2;
    mCenterDepthValue.store(depth[centre], std::memory_order_relaxed);
  }
  mEngine.mappingStage().ahead().registerAhead(out);
  mEngine.addDepthIrProcessedFrame(out);
}

}  // namespace tarnel
