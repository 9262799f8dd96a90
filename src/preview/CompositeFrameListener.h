// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tap on the raw composite frames as the demultiplexer receives them (recording).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// Called on the V4L2 capture thread or the USB library's event thread with
// every composite frame the engine receives while running, exactly as it
// arrived, before it is demultiplexed. `data` is valid only during the call.
// Must return quickly (the camera's next frame waits) and must not register
// or unregister a listener.
class CompositeFrameListener {
 public:
  virtual ~CompositeFrameListener() = default;
  virtual void onCompositeFrame(const uint8_t* data, size_t bytes) = 0;
};

}  // namespace tarnel
