// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: Depth/IR processing stage.
#include "depth/DepthIrProcessor.h"
#include "preview/UVCPreview.h"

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
  mIrWorkFrame->data_bytes = 0;  // IR is decoded straight into the processed frame
  uvc_frame* out = DepthIrProcessor::do_depth_ir_process(frame, mDepthDecoder, *mDepthWorkFrame,
                                                         depthOrientation.load(std::memory_order_relaxed));
  if (out == nullptr) return;
  if (out->depthStatus == 1 && out->data_bytes >= DepthIrProcessor::kOutputBytes / 2 && out->width > 0 &&
      out->height > 0) {
    const uint16_t* depth = static_cast<const uint16_t*>(out->data);
    const size_t centre = static_cast<size_t>(out->height / 2) * out->width + out->width / 2;
    centerDepthValue.store(depth[centre], std::memory_order_relaxed);
  }
  addDepthIrProcessedFrame(out);
}

}  // namespace tarnel
