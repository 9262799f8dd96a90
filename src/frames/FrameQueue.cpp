// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Frame queue between two pipeline stages.
#include "frames/FrameQueue.h"

#include <cstdlib>
#include <cstring>

#include "frames/FrameAlloc.h"
#include "frames/FrameRecycler.h"

namespace tarnel {

void FrameQueue::put(uvc_frame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.put(frame);
  cond_.notify_one();
}

uvc_frame* FrameQueue::takeKeepNewestTwo(const std::atomic<bool>& running) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One wait, not a loop: a spurious wake-up or a stop signal returns null and
  // the worker loop re-tests its run flags. `running` is tested under the lock
  // before waiting: the stopper clears it and then signals under the same lock,
  // so a stop can never fall between the test and the wait.
  if (frames_.empty() && running.load()) cond_.wait(lock);
  if (!running.load() || frames_.empty()) return nullptr;
  for (;;) {
    const int countBefore = frames_.size();
    uvc_frame* frame = frames_.removeFirst();
    if (countBefore < 3) return frame;
    FrameRecycler::recycle(frame);  // stale: two newer frames are queued
  }
}

uvc_frame* FrameQueue::takeFifo(const std::atomic<bool>& running) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (frames_.empty() && running.load()) cond_.wait(lock);
  if (!running.load() || frames_.empty()) return nullptr;
  return frames_.removeFirst();
}

FrameQueue::PutResult FrameQueue::admission(const uvc_frame* frame, const std::atomic<bool>& running) const {
  if (frame == nullptr || !running.load() || frames_.size() >= kMaxBounded) return PutResult::Refused;
  return frame->data_bytes > kMaxCopyBytes ? PutResult::TooLong : PutResult::Queued;
}

FrameQueue::PutResult FrameQueue::putCopyBounded(const uvc_frame* frame, const std::atomic<bool>& running) {
  std::lock_guard<std::mutex> lock(mutex_);
  PutResult result = admission(frame, running);
  if (result == PutResult::Queued) {
    uvc_frame* copy = newFrameRecord();
    void* buffer = frame->data_bytes > 0 ? std::malloc(frame->data_bytes) : nullptr;
    if (copy == nullptr || (frame->data_bytes > 0 && buffer == nullptr)) {
      std::free(copy);
      std::free(buffer);
      result = PutResult::NoMemory;
    } else {
      *copy = *frame;
      copy->data = buffer;
      if (buffer != nullptr) {
        if (frame->data != nullptr)
          std::memcpy(buffer, frame->data, frame->data_bytes);
        else
          std::memset(buffer, 0, frame->data_bytes);
      }
      // The copy's buffer is a plain heap buffer, freed with freeFrame, and
      // belongs to no recycler.
      copy->library_owns_data = 0;
      copy->source = nullptr;
      frames_.put(copy);
    }
  }
  cond_.notify_one();
  return result;
}

FrameQueue::PutResult FrameQueue::putOwnedBounded(uvc_frame* frame, const std::atomic<bool>& running) {
  std::lock_guard<std::mutex> lock(mutex_);
  const PutResult result = admission(frame, running);
  if (result == PutResult::Queued) {
    frame->library_owns_data = 0;
    frames_.put(frame);
    frame = nullptr;
  }
  FrameRecycler::recycle(frame);
  cond_.notify_one();
  return result;
}

int FrameQueue::waitNotEmpty(const std::atomic<bool>& running, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait_for(lock, limit, [&] { return !frames_.empty() || !running.load(); });
  return frames_.size();
}

void FrameQueue::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!frames_.empty()) FrameRecycler::recycle(frames_.removeFirst());
  frames_.clear();
}

void FrameQueue::signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  cond_.notify_one();
}

int FrameQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

}  // namespace tarnel
