// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The frame record that travels through every queue of the preview engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// Laid out like the UVC library's frame record followed by our four fields.
// It lives in our namespace because libuvc declares a `struct uvc_frame` of
// its own; the capture boundary converts.
struct uvc_frame {
  void* data;
  uint64_t data_bytes;    // size of the buffer; in engine-built frames, the payload bytes it holds
  uint64_t actual_bytes;  // bytes received from the camera (set by the transport)
  uint32_t width;
  uint32_t height;
  int32_t frame_format;  // the UVC library's format code (9 = MJPEG)
  uint64_t step;         // bytes per row, where a stage sets it
  uint32_t sequence;     // engine frame counter when the composite frame arrived
  struct {
    int64_t tv_sec;
    int64_t tv_usec;
  } capture_time;  // the UVC library's capture time; the engine leaves it alone
  void* source;    // the UVC library's stream; in engine-built frames the FrameRecycler it came from, or null
  uint8_t library_owns_data;  // 1: buffer allocated with the record by the frame allocator
  uint64_t timeStamp;         // milliseconds since the epoch, taken by the demultiplexer
  uint8_t frametypeid;        // colour frame: 1 when its ToF block was queued; delivery frame: 1
  uint32_t depthStatus;       // 1 when the frame carries a depth image
  uint32_t irStatus;          // 1 when the frame carries an IR image
};

// The fields in order with natural alignment: 112 bytes with 64-bit pointers,
// 104 with 32-bit ones (32-bit ARM aligns 64-bit fields to 8 bytes as well).
static_assert(sizeof(uvc_frame) == (sizeof(void*) == 8 ? 112 : 104),
              "uvc_frame must keep the library's layout plus four fields");

}  // namespace tarnel
