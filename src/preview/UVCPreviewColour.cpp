// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: Colour processing stage.
#include "preview/UVCPreview.h"

namespace tarnel {

// Worker thread; `frame` belongs to the worker, which frees it afterwards.
void UVCPreview::do_rgb_process(uvc_frame* frame) {
  (void)frame;  //  decode, brightness correction, crop and scale, portrait turn:Colour stage not wired yet: no processing, the worker frees the frame.
}

}  // namespace tarnel
