// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: Mapping stage.
#include "preview/UVCPreview.h"

namespace tarnel {

// Worker thread; `frame` belongs to the worker, which frees it afterwards.
void UVCPreview::do_depth_rgb_map(uvc_frame* frame) {
  (void)frame;  //  pairing by sequence, registration, auto-exposure check, frames for delivery:Mapping stage not wired yet: no processing, the worker frees the frame.
}

}  // namespace tarnel
