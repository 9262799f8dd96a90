// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Allocation and release of frame records.
#include "frames/FrameAlloc.h"

#include <cstdlib>

namespace tarnel {

uvc_frame* newFrameRecord() { return static_cast<uvc_frame*>(std::calloc(1, sizeof(uvc_frame))); }

void freeFrame(uvc_frame* frame) {
  if (frame == nullptr) return;
  if (frame->data != nullptr) std::free(frame->data);
  std::free(frame);
}

uvc_frame* allocateLibraryFrame(size_t size) {
  uvc_frame* frame = newFrameRecord();
  if (frame == nullptr) return nullptr;
  if (size > 0) {
    frame->data = std::malloc(size);
    if (frame->data == nullptr) {
      std::free(frame);
      return nullptr;
    }
  }
  frame->data_bytes = size;
  frame->actual_bytes = size;
  frame->library_owns_data = 1;
  return frame;
}

void releaseLibraryFrame(uvc_frame* frame) {
  if (frame == nullptr) return;
  // The allocator owns the buffer only when library_owns_data is set.
  if (frame->library_owns_data && frame->data != nullptr) std::free(frame->data);
  std::free(frame);
}

}  // namespace tarnel
