// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Pooled pixel buffers of the SDK's frames.
#include "sdk/FrameBufferPool.h"

#include <cstring>
#include <new>
#include <string>

#include "tarnel/Error.hpp"

namespace tarnel {

// Builds frames over shared pixel storage and recycles that storage through a pool. Each Frame
// holds a handle on its storage plus a pointer to its own pixels, so the buffer goes back only
// when the last frame using it is gone. The handle's deleter does the return, on whichever thread
// drops it.
Frame detail::FrameAccess::make(std::shared_ptr<const FrameStorage> storage, const uint8_t* data,
                                StreamType stream, PixelFormat format, int width, int height,
                                uint32_t sequence, uint64_t timestamp) {
  Frame f;
  f.storage_ = std::move(storage);
  f.data_ = data;
  f.stream_ = stream;
  f.format_ = format;
  f.width_ = width;
  f.height_ = height;
  f.sequence_ = sequence;
  f.timestamp_ = timestamp;
  return f;
}

namespace sdk {

std::shared_ptr<detail::FrameStorage> FrameBufferPool::take(size_t bytes) {
  std::unique_ptr<detail::FrameStorage> s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the back, so the most recently returned buffer that is large enough is reused
    // first.
    for (size_t i = spare_.size(); i-- > 0;) {
      if (spare_[i]->capacity >= bytes) {
        s = std::move(spare_[i]);
        spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    // A change of sizes: the spares too small for the new frames go.
    if (!s && !spare_.empty()) spare_.pop_back();
  }
  if (!s) {
    s = std::make_unique<detail::FrameStorage>();
    // Plain new would throw; nothrow turns lack of memory for the pixels into a null result. A
    // request for 0 bytes still allocates one.
    s->bytes.reset(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
    if (!s->bytes) return nullptr;
    s->capacity = bytes;
    allocations_.fetch_add(1, std::memory_order_relaxed);
  }
  // The handle holds the pool weakly, so frames may outlive it; their buffers are then deleted
  // directly.
  std::weak_ptr<FrameBufferPool> pool = weak_from_this();
  return std::shared_ptr<detail::FrameStorage>(s.release(), [pool](detail::FrameStorage* p) {
    if (auto live = pool.lock()) {
      live->giveBack(p);
    } else {
      delete p;
    }
  });
}

void FrameBufferPool::giveBack(detail::FrameStorage* storage) {
  // Declared before the lock, so a surplus buffer is freed after the mutex is released.
  std::unique_ptr<detail::FrameStorage> s(storage);
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.size() < keep_) spare_.push_back(std::move(s));
}

size_t FrameBufferPool::spare() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spare_.size();
}

}  // namespace sdk

int bytesPerPixel(PixelFormat format) noexcept { return format == PixelFormat::Rgb8 ? 3 : 2; }

uint16_t Frame::value16(int x, int y) const {
  if (!valid() || format_ == PixelFormat::Rgb8) {
    throw Error(ErrorCode::InvalidState, valid() ? "value16 of a colour image" : "value16 of an empty frame");
  }
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw Error(ErrorCode::InvalidArgument, "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                                ") is outside the " + std::to_string(width_) + "x" +
                                                std::to_string(height_) + " image");
  }
  uint16_t v;
  // Rows are packed without padding, two bytes a pixel: x 3, y 2 in a 640 wide image is at byte (2
  // * 640 + 3) * 2 = 2566.
  const uint8_t* p =
      data_ + (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 2;
  // Copying avoids any need for `p` to be aligned; the bytes are taken in the machine's own order.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Returns a reference into the set, so it must not outlive the set; an unlisted type falls back to
// depth.
const Frame& FrameSet::get(StreamType type) const noexcept {
  switch (type) {
    case StreamType::Depth:
      return depth_;
    case StreamType::Ir:
      return ir_;
    case StreamType::Colour:
      return colour_;
  }
  return depth_;
}

}  // namespace tarnel
