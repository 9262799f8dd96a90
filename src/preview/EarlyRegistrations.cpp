// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR registered onto the colour picture ahead of the colour frame they belong to.
#include "preview/EarlyRegistrations.h"

#include "frames/FrameRecycler.h"

namespace tarnel {

namespace {

// Signed distance from sequence b to a, across the counter's wrap.
int32_t ahead(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

// Clearing releases the finished results only; a slot in Writing holds no frame pointer, so the
// writer must have ended its write before destruction.
EarlyRegistrations::~EarlyRegistrations() { clear(); }

EarlyRegistrations::Claim EarlyRegistrations::beginWrite(uint32_t sequence, int cols, int rows) {
  Claim claim;
  // The claim keeps slot -1 here, and endWrite accepts that by recycling the result it is given.
  if (cols <= 0 || rows <= 0) return claim;
  uvc_frame* dropped = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = nullptr;
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = slots_[i];
      if (s.state == State::Free) {
        slot = &s;
        claim.slot = i;
        break;
      }
      // Comparing by signed distance keeps the age order across the wrap: 0xFFFFFFFF against 1
      // gives -2, so it counts as the older. A free slot found later in the loop still wins over
      // this candidate.
      if (s.state == State::Ready && (slot == nullptr || ahead(s.sequence, slot->sequence) < 0)) {
        slot = &s;
        claim.slot = i;
      }
    }
    if (slot == nullptr) return claim;
    dropped = slot->frame;
    slot->frame = nullptr;
    slot->state = State::Writing;
    slot->sequence = sequence;
    slot->cols = cols;
    slot->rows = rows;
  }
  // Recycled after the lock is released, so the reader never waits for it; null when the slot was
  // free.
  FrameRecycler::recycle(dropped);
  return claim;
}

void EarlyRegistrations::endWrite(const Claim& claim, uvc_frame* result, uint32_t generation) {
  if (claim.slot < 0) {
    FrameRecycler::recycle(result);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The slot's state is not checked, so each claim must be ended exactly once: a second call would
  // overwrite a frame pointer the slot still owns.
  Slot& s = slots_[claim.slot];
  s.frame = result;
  s.generation = generation;
  s.state = result != nullptr ? State::Ready : State::Free;
}

uvc_frame* EarlyRegistrations::take(uint32_t sequence, int cols, int rows, uint32_t generation) {
  uvc_frame* result = nullptr;
  uvc_frame* dropped[kSlots] = {};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = slots_[i];
      if (s.state != State::Ready) continue;
      // Taking 10 drops a result for 9 and leaves one for 11 in place. A result for 10 at another
      // size also stays, until a later take or beginWrite drops it.
      if (ahead(s.sequence, sequence) < 0 || s.generation != generation) {
        dropped[i] = s.frame;  // its colour frame is gone, or the mapper changed since
      } else if (result != nullptr || s.sequence != sequence || s.cols != cols || s.rows != rows) {
        continue;
      } else {
        result = s.frame;
      }
      s.frame = nullptr;
      s.state = State::Free;
    }
  }
  for (uvc_frame* f : dropped) FrameRecycler::recycle(f);
  return result;
}

void EarlyRegistrations::clear() {
  // One entry per slot, so every frame can be collected under the lock and recycled after it.
  uvc_frame* dropped[kSlots] = {};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = slots_[i];
      if (s.state != State::Ready) continue;
      dropped[i] = s.frame;
      s.frame = nullptr;
      s.state = State::Free;
    }
  }
  for (uvc_frame* f : dropped) FrameRecycler::recycle(f);
}

}  // namespace tarnel
