// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR registered onto the colour picture ahead of the colour frame they belong to.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace tarnel {

// The registration of depth and IR onto the colour picture reads only the
// picture's size. So the depth/IR thread registers each processed depth/IR
// frame right away, for the size the mapping stage last registered onto, and
// leaves the result here under the frame's sequence number; the mapping stage,
// when the colour frame of that sequence arrives, takes the result instead of
// registering while the frame waits. A result nobody takes (its frame dropped,
// the size changed) is overwritten later.
//
// Each result lives in a slot of its own: the writer and the reader work on
// their slot outside the lock, and a slot being written or read is never
// handed to the other side. Thread-safe; one writer and one reader at a time.
class EarlyRegistrations {
 public:
  static constexpr int kSlots = 4;

  // A slot held by one side: cols x rows depth pixels, then as many IR pixels.
  struct Claim {
    int slot = -1;  // -1: none
    uint16_t* depth = nullptr;
    uint16_t* ir = nullptr;
  };

  // Depth/IR thread: a slot for the result of frame `sequence` (a free slot,
  // else the one with the oldest result). None when every slot is in use or
  // its buffer cannot grow.
  Claim beginWrite(uint32_t sequence, int cols, int rows);
  // Ends a write: the result is taken when `done`, else the slot is free again.
  void endWrite(const Claim& claim, bool done);

  // Mapping thread: the result of frame `sequence` for cols x rows, if there is
  // one. Results of older frames are dropped on the way.
  Claim beginRead(uint32_t sequence, int cols, int rows);
  // Ends a read: the slot is free again.
  void endRead(const Claim& claim);

  // Drops every result (the engine's frame counter starts again). Slots being
  // written or read stay theirs.
  void clear();

 private:
  enum class State { Free, Writing, Ready, Reading };
  struct Slot {
    State state = State::Free;
    uint32_t sequence = 0;
    int cols = 0, rows = 0;
    std::vector<uint16_t> pixels;
  };
  std::mutex mutex_;
  Slot slots_[kSlots];
};

}  // namespace tarnel
