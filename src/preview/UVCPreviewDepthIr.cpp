// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: Depth/IR processing stage.
#include "preview/UVCPreview.h"

namespace tarnel {

// Worker thread; `frame` belongs to the worker, which frees it afterwards.
void UVCPreview::do_depth_ir_process(uvc_frame* frame) {
  (void)frame;  //  decode, preprocessing, portrait turn, processed depth/IR frames:Depth/IR stage not wired yet: no processing, the worker frees the frame.
}

}  // namespace tarnel
