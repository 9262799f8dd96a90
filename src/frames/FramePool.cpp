// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The engine's pool of spare allocator-owned frames.
#include "frames/FramePool.h"

#include <cstdlib>

#include "frames/FrameAlloc.h"

namespace tarnel {

namespace {
constexpr int kPoolFrames = 6;

void releaseAll(ObjectArray& frames) {
  while (uvc_frame* f = frames.removeLast()) releaseLibraryFrame(f);
  frames.clear();
}
}  // namespace

FramePool::~FramePool() {
  std::lock_guard<std::mutex> lock(mutex_);
  releaseAll(frames_);
}

void FramePool::init_pool(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  releaseAll(frames_);
  for (int i = 0; i < kPoolFrames; ++i) frames_.put(allocateLibraryFrame(size));
}

uvc_frame* FramePool::get_frame(size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  uvc_frame* frame = frames_.removeLast();
  if (frame == nullptr) return allocateLibraryFrame(size);
  if (frame->data_bytes >= size) return frame;
  // Too small: keep the record, replace the buffer by one of exactly `size` bytes.
  if (frame->library_owns_data && frame->data != nullptr) std::free(frame->data);
  frame->data = std::malloc(size);
  if (frame->data == nullptr) {
    std::free(frame);
    return allocateLibraryFrame(size);
  }
  frame->data_bytes = size;
  frame->actual_bytes = size;
  frame->library_owns_data = 1;
  return frame;
}

void FramePool::clear_pool() {
  std::lock_guard<std::mutex> lock(mutex_);
  releaseAll(frames_);
}

int FramePool::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

}  // namespace tarnel
