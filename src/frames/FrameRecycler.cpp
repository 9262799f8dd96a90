// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Spare heap frames of one kind, recycled between two stages.
#include "frames/FrameRecycler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "frames/FrameAlloc.h"

namespace tarnel {

namespace {

// The record and, behind it, what only the recycler reads. The record comes
// first, so the block's address is the record's and free() of the record
// (freeFrame) frees the whole block.
struct RecycledFrame {
  uvc_frame record;
  size_t capacity;
};
static_assert(std::is_standard_layout<RecycledFrame>::value, "the record must sit at the block's start");

// Buffers grow in steps, with an eighth (at most 256 KiB) more than asked,
// so that a picture a little larger than the last (compressed colour blocks
// vary from frame to frame) still fits.
constexpr size_t kStep = 64 * 1024;
constexpr size_t kMaxSlack = 256 * 1024;

size_t capacityFor(size_t bytes) {
  const size_t wanted = bytes + std::min(bytes / 8, kMaxSlack);
  if (wanted < bytes) return bytes;  // overflow: exactly what was asked
  const size_t rounded = (wanted + kStep - 1) / kStep * kStep;
  return rounded < wanted ? wanted : rounded;
}

size_t capacityOf(const uvc_frame* frame) { return reinterpret_cast<const RecycledFrame*>(frame)->capacity; }

// The live recyclers, for recycle. A frame's `source` names one only when
// the frame came from it: copies of a record clear it, and frames of other
// origins carry null or the UVC library's stream (never a live recycler's
// address). Should a recycler's address be reused by a later one, a frame of
// the first is still a recycled frame and serves the second as well.
std::mutex& liveMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<const FrameRecycler*>& live() {
  static std::vector<const FrameRecycler*> recyclers;
  return recyclers;
}

}  // namespace

FrameRecycler::FrameRecycler(int keep) : keep_(keep > 0 ? keep : 1) {
  spare_.reserve(static_cast<size_t>(keep_));
  std::lock_guard<std::mutex> lock(liveMutex());
  live().push_back(this);
}

FrameRecycler::~FrameRecycler() {
  {
    std::lock_guard<std::mutex> lock(liveMutex());
    auto& recyclers = live();
    for (size_t i = 0; i < recyclers.size(); ++i) {
      if (recyclers[i] == this) {
        recyclers.erase(recyclers.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  trim();
}

void FrameRecycler::recycle(uvc_frame* frame) {
  if (frame == nullptr) return;
  if (frame->source != nullptr) {
    // Held while the frame goes back, so that its recycler cannot go away meanwhile.
    std::lock_guard<std::mutex> lock(liveMutex());
    for (const FrameRecycler* r : live()) {
      if (r == frame->source) {
        const_cast<FrameRecycler*>(r)->release(frame);
        return;
      }
    }
  }
  freeFrame(frame);
}

uvc_frame* FrameRecycler::take(size_t bytes) {
  uvc_frame* frame = nullptr;
  uvc_frame* stale = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = spare_.size(); i-- > 0;) {
      if (capacityOf(spare_[i]) >= bytes) {
        frame = spare_[i];
        spareBytes_ -= capacityOf(frame);
        spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (frame == nullptr && !spare_.empty()) {
      // None is large enough (the picture grew): the oldest spare goes, so
      // that frames of a size no longer asked for do not stay forever.
      stale = spare_.front();
      spareBytes_ -= capacityOf(stale);
      spare_.erase(spare_.begin());
    }
  }
  freeFrame(stale);
  if (frame != nullptr) {
    void* data = frame->data;
    std::memset(frame, 0, sizeof(uvc_frame));
    frame->data = data;
  } else {
    auto* block = static_cast<RecycledFrame*>(std::calloc(1, sizeof(RecycledFrame)));
    if (block == nullptr) return nullptr;
    block->capacity = capacityFor(bytes);
    block->record.data = std::malloc(block->capacity > 0 ? block->capacity : 1);
    if (block->record.data == nullptr) {
      std::free(block);
      return nullptr;
    }
    frame = &block->record;
    allocations_.fetch_add(1, std::memory_order_relaxed);
  }
  frame->data_bytes = bytes;
  frame->source = this;
  return frame;
}

void FrameRecycler::release(uvc_frame* frame) {
  if (frame == nullptr) return;
  if (frame->source == this && frame->data != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t capacity = capacityOf(frame);
    if (static_cast<int>(spare_.size()) < keep_ && capacity <= kMaxSpareBytes - spareBytes_) {
      spareBytes_ += capacity;
      spare_.push_back(frame);
      return;
    }
  }
  freeFrame(frame);
}

void FrameRecycler::trim() {
  std::vector<uvc_frame*> spare;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    spare.swap(spare_);
    spare_.reserve(static_cast<size_t>(keep_));
    spareBytes_ = 0;
  }
  for (uvc_frame* frame : spare) freeFrame(frame);
}

uvc_frame* takeFrame(FrameRecycler* frames, size_t bytes) {
  if (frames != nullptr) return frames->take(bytes);
  uvc_frame* frame = newFrameRecord();
  if (frame == nullptr) return nullptr;
  frame->data = std::malloc(bytes > 0 ? bytes : 1);
  if (frame->data == nullptr) {
    std::free(frame);
    return nullptr;
  }
  frame->data_bytes = bytes;
  return frame;
}

int FrameRecycler::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(spare_.size());
}

size_t FrameRecycler::heldBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spareBytes_;
}

}  // namespace tarnel
