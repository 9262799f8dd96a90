// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The engine's pool of spare allocator-owned frames.
#pragma once

#include <cstddef>
#include <mutex>

#include "frames/ObjectArray.h"

namespace tarnel {

// Thread-safe: every operation runs under the pool mutex. After the engine's
// construction the pool is empty and only the destructor touches it again.
class FramePool {
 public:
  FramePool() = default;
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Clears the pool, then appends six allocator frames of `size` bytes each.
  void init_pool(size_t size);
  // A frame whose buffer holds at least `size` bytes: the pool's last frame
  // (its buffer replaced by one of exactly `size` bytes when too small) or a
  // new allocator frame when the pool is empty. Null only when allocation fails.
  uvc_frame* get_frame(size_t size);
  // Releases every pooled frame with the allocator's release and empties the pool.
  void clear_pool();

  int size() const;

 private:
  mutable std::mutex mutex_;
  ObjectArray frames_;
};

}  // namespace tarnel
