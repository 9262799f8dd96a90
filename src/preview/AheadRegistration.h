// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The mapping stage's registration of depth and IR, done ahead on the depth/IR thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "frames/uvc_frame.h"
#include "preview/AheadPace.h"

namespace tarnel {

class UVCPreview;
class EarlyRegistrations;

// The registration of depth and IR onto the colour picture needs only the
// picture's size, which is the one the mapping stage registered onto last:
// done on the depth/IR thread, right after the frame is processed, it runs
// while the colour stage still decodes the frame's picture. It goes straight
// into a frame for delivery (depth part, IR part, room for the colour part),
// which the mapping stage takes from the early registrations and completes
// (or it registers itself when there is none, for instance for the first
// frames or after a size change). Results carry the mapper's generation, so
// none survives a re-initialisation of the mapper.
//
// Thread: the depth/IR thread only; the pace is its own. Shared with the
// frame mapping thread: the early registrations (their own lock) and the
// registration size (an atomic), both the mapping stage's; the engine's
// mapper, used under the engine's mapper mutex.
class AheadRegistration {
 public:
  AheadRegistration(UVCPreview& engine, EarlyRegistrations& results, const std::atomic<uint32_t>& size)
      : mEngine(engine), mResults(results), mSize(size) {}
  AheadRegistration(const AheadRegistration&) = delete;
  AheadRegistration& operator=(const AheadRegistration&) = delete;

  // The entry point: processed depth/IR frame `d`, which stays the caller's
  // (it is read only). Does nothing unless both colour-onto-depth/IR flags are
  // set, the depth/IR thread is not behind the camera, and the mapping stage
  // has registered onto an unscaled picture before.
  void registerAhead(const uvc_frame* d);

 private:
  UVCPreview& mEngine;
  EarlyRegistrations& mResults;
  const std::atomic<uint32_t>& mSize;  // columns << 16 | rows; 0: none
  // Lean (on this thread alone, without the landing positions nothing here
  // reads) while that keeps the frame on time, else with one of the mapper's
  // helper threads.
  AheadPace mPace;
};

}  // namespace tarnel
