// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Turns one raw ToF frame into one processed depth-and-IR frame (decode, preprocessing, portrait turn).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/uvc_frame.h"

namespace tarnel {

class DepthDecoder;
class FrameRecycler;

// The work of the depth/IR processing thread for one raw frame. Stateless:
// everything it touches is passed in, and only that thread may call it for a
// given depth work frame.
class DepthIrProcessor {
 public:
  static constexpr size_t kOutputBytes = 1228800;  // depth image + IR image, 16-bit each

  // Decodes `raw` (its `data` holds the ToF payload, `data_bytes` its length):
  // depth into `depthWork` (a buffer of at least 614,400 bytes), where
  // PreProcDepth processes it, then for depth orientation 1 or 3 turned 90
  // degrees counter-clockwise to 480 x 640 into the output; IR is decoded
  // (and turned in the same pass) straight into the output.
  //
  // Returns the processed frame, or null when nothing is to be queued (no
  // payload buffer, data type 6, a rejected payload, or out of memory). The
  // frame (from `frames` when given, else a zeroed calloc record with a
  // malloc'ed buffer) has room for 1,228,800 bytes and holds the depth pixels
  // and then the IR pixels; `data_bytes` counts the images present. When the
  // decode table is missing it is 0 and each status is the raw frame's,
  // except that a raw 1 becomes 0 (no image to report). The caller owns it
  // and hands it back with FrameRecycler::recycle (which frees a frame from
  // no recycler). `depthWork` is scratch: afterwards it holds the landscape
  // depth image after PreProcDepth, with its landscape width and height.
  static uvc_frame* do_depth_ir_process(const uvc_frame* raw, DepthDecoder& decoder, uvc_frame& depthWork,
                                        int32_t depthOrientation, FrameRecycler* frames = nullptr);
};

}  // namespace tarnel
