// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Pooled pixel buffers of the SDK's frames, and how the library builds a Frame over one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tarnel/Frame.hpp"

namespace tarnel {
namespace detail {

// The pixels of one frame set: depth, IR and colour one after the other.
struct FrameStorage {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
};

struct FrameAccess {
  static Frame make(std::shared_ptr<const FrameStorage> storage, const uint8_t* data, StreamType stream,
                    PixelFormat format, int width, int height, uint32_t sequence, uint64_t timestamp);
};

}  // namespace detail

namespace sdk {

// Buffers handed out as shared handles: when the last handle goes (on any
// thread), the buffer comes back here for a later frame set, or is freed when
// `keep` wait already or the pool is gone. In a steady stream nothing is
// allocated. Thread-safe.
class FrameBufferPool : public std::enable_shared_from_this<FrameBufferPool> {
 public:
  explicit FrameBufferPool(size_t keep) : keep_(keep) {}
  FrameBufferPool(const FrameBufferPool&) = delete;
  FrameBufferPool& operator=(const FrameBufferPool&) = delete;

  // A buffer of at least `bytes` bytes (contents undefined); null when out of memory.
  std::shared_ptr<detail::FrameStorage> take(size_t bytes);
  uint64_t allocations() const { return allocations_.load(std::memory_order_relaxed); }
  size_t spare() const;

 private:
  void giveBack(detail::FrameStorage* storage);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<detail::FrameStorage>> spare_;
  const size_t keep_;
  std::atomic<uint64_t> allocations_{0};
};

}  // namespace sdk
}  // namespace tarnel
