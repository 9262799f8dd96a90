// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Allocation and release of frame records: plain heap frames and allocator-owned frames.
#pragma once

#include <cstddef>

#include "frames/uvc_frame.h"

namespace tarnel {

// Plain heap frames (the queues' frames): the record comes from calloc, the
// buffer separately from malloc. Whoever owns such a frame frees it with
// freeFrame, which frees the buffer (when not null) and then the record.
uvc_frame* newFrameRecord();
void freeFrame(uvc_frame* frame);

// The frame allocator of the pool and the work frames: one record with a
// buffer of `size` bytes (data_bytes = actual_bytes = size, library_owns_data
// = 1). Returns null when either allocation fails. Such frames are released
// only with releaseLibraryFrame.
uvc_frame* allocateLibraryFrame(size_t size);
void releaseLibraryFrame(uvc_frame* frame);

}  // namespace tarnel
