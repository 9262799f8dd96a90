// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR registered onto the colour picture ahead of the colour frame they belong to.
#pragma once

#include <cstdint>
#include <mutex>

#include "frames/uvc_frame.h"

namespace tarnel {

// The registration of depth and IR onto the colour picture reads only the
// picture's size. So the depth/IR thread registers each processed depth/IR
// frame right away, for the size the mapping stage last registered onto,
// into a frame that can become the frame for delivery (depth part, then IR
// part), and leaves it here under the frame's sequence number; the mapping
// stage, when the colour frame of that sequence arrives, takes that frame
// instead of registering while the frame waits. A result nobody takes (its
// frame dropped, the size changed) is dropped later. Each result carries the
// generation of the mapper that made it (CoordinateMapper::generation): one
// made before a change of the mapper (a new calibration for a work mode or
// colour resolution) is never taken after it.
//
// The writer fills its frame outside the lock and hands it over with
// endWrite; the reader owns what take returns. Frames dropped here go back to
// their recycler (FrameRecycler::recycle). Thread-safe; one writer and one
// reader at a time.
class EarlyRegistrations {
 public:
  static constexpr int kSlots = 4;

  struct Claim {
    int slot = -1;  // -1: none
  };

  EarlyRegistrations() = default;
  ~EarlyRegistrations();
  EarlyRegistrations(const EarlyRegistrations&) = delete;
  EarlyRegistrations& operator=(const EarlyRegistrations&) = delete;

  // Depth/IR thread: a slot for the result of frame `sequence` registered
  // onto cols x rows (a free slot, else the one with the oldest result, which
  // is dropped). None when every slot is being written or the size is empty.
  Claim beginWrite(uint32_t sequence, int cols, int rows);
  // Ends a write: `result` (the registered frame, or null when there is none),
  // made by the mapper of `generation`, belongs to the slot afterwards.
  void endWrite(const Claim& claim, uvc_frame* result, uint32_t generation);

  // Mapping thread: the result of frame `sequence` for cols x rows made by
  // the mapper of `generation`, if there is one; the caller owns it. Results
  // of older frames and of other generations are dropped on the way.
  uvc_frame* take(uint32_t sequence, int cols, int rows, uint32_t generation);

  // Drops every result (the engine's frame counter starts again). Slots being
  // written stay the writer's.
  void clear();

 private:
  enum class State { Free, Writing, Ready };
  struct Slot {
    State state = State::Free;
    uint32_t sequence = 0;
    int cols = 0, rows = 0;
    uint32_t generation = 0;     // Ready: the mapper's that made the result
    uvc_frame* frame = nullptr;  // Ready: the result
  };
  std::mutex mutex_;
  Slot slots_[kSlots];
};

}  // namespace tarnel
