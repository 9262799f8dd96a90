// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Turns one raw ToF frame into one processed depth-and-IR frame (decode, preprocessing, portrait turn).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/uvc_frame.h"

namespace tarnel {

class DepthDecoder;

// The work of the depth/IR processing thread for one raw frame. Stateless:
// everything it touches is passed in, and only that thread may call it for a
// given pair of work frames.
class DepthIrProcessor {
 public:
  static constexpr size_t kOutputBytes = 1228800;  // depth image + IR image, 16-bit each

  // Decodes `raw` (its `data` holds the ToF payload, `data_bytes` its length)
  // into `depthWork` and `irWork` (buffers of at least 614,400 bytes), runs the
  // depth image through PreProcDepth and, for depth orientation 1 or 3, turns
  // both images 90 degrees counter-clockwise to 480 x 640.
  //
  // Returns the processed frame, or null when nothing is to be queued (no
  // payload buffer, data type 6, a rejected payload, or out of memory). The
  // frame is a zeroed calloc record with a malloc'ed 1,228,800-byte buffer
  // holding the depth pixels and then the IR pixels; `data_bytes` counts the
  // images present (0 when the decode table is missing). The caller owns it
  // and frees the buffer, then the record (freeFrame).
  //
  // After the call the work frames hold the decoded landscape images (depth
  // preprocessed) with their landscape width and height; the portrait images
  // are written straight into the returned frame.
  static uvc_frame* do_depth_ir_process(const uvc_frame* raw, DepthDecoder& decoder,
                                        uvc_frame& depthWork, uvc_frame& irWork,
                                        int32_t depthOrientation);
};

}  // namespace tarnel
