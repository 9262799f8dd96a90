// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR registered onto the colour picture ahead of the colour frame they belong to.
#include "preview/EarlyRegistrations.h"

#include <exception>

namespace tarnel {

namespace {

// Signed distance from sequence b to a, across the counter's wrap.
int32_t ahead(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

}  // namespace

EarlyRegistrations::Claim EarlyRegistrations::beginWrite(uint32_t sequence, int cols, int rows) {
  Claim claim;
  if (cols <= 0 || rows <= 0) return claim;
  Slot* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < kSlots; ++i) {
      Slot& s = slots_[i];
      if (s.state == State::Free) {
        slot = &s;
        claim.slot = i;
        break;
      }
      if (s.state == State::Ready && (slot == nullptr || ahead(s.sequence, slot->sequence) < 0)) {
        slot = &s;
        claim.slot = i;
      }
    }
    if (slot == nullptr) return claim;
    slot->state = State::Writing;
    slot->sequence = sequence;
    slot->cols = cols;
    slot->rows = rows;
  }
  const size_t pixels = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  try {
    if (slot->pixels.size() < 2 * pixels) slot->pixels.resize(2 * pixels);  // grows once per size
  } catch (const std::exception&) {
    endWrite(claim, false);
    return Claim{};
  }
  claim.depth = slot->pixels.data();
  claim.ir = claim.depth + pixels;
  return claim;
}

void EarlyRegistrations::endWrite(const Claim& claim, bool done) {
  if (claim.slot < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[claim.slot].state = done ? State::Ready : State::Free;
}

EarlyRegistrations::Claim EarlyRegistrations::beginRead(uint32_t sequence, int cols, int rows) {
  Claim claim;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (s.state != State::Ready) continue;
    if (ahead(s.sequence, sequence) < 0) {
      s.state = State::Free;  // its colour frame is gone
      continue;
    }
    if (claim.slot >= 0 || s.sequence != sequence || s.cols != cols || s.rows != rows) continue;
    s.state = State::Reading;
    claim.slot = i;
    claim.depth = s.pixels.data();
    claim.ir = claim.depth + static_cast<size_t>(cols) * static_cast<size_t>(rows);
  }
  return claim;
}

void EarlyRegistrations::endRead(const Claim& claim) {
  if (claim.slot < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[claim.slot].state = State::Free;
}

void EarlyRegistrations::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& s : slots_)
    if (s.state == State::Ready) s.state = State::Free;
}

}  // namespace tarnel
