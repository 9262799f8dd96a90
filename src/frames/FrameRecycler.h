// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Spare heap frames of one kind, handed back by the stage that consumes them to the stage that fills them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "frames/uvc_frame.h"

namespace tarnel {

// A frame the producing stage takes here is a plain heap frame like any other
// (freeFrame frees it), so a path that frees it stays correct; handed back,
// its record and buffer serve the next frame instead of a new allocation.
// Such a frame carries the recycler in `source` (null in every other
// engine-built frame), so whoever is done with a frame of any kind hands it
// back with recycle, which finds its recycler; a copy of the record must not
// carry it (the queue's copying put clears it).
//
// Thread-safe: take and release may run on different threads. At most
// `keep` frames, and buffers of at most kMaxSpareBytes together, wait here
// (six 1080p frames for delivery would hold about 90 MB after a burst; four
// fit); the recycler must outlive the frames it handed out.
class FrameRecycler {
 public:
  // A bounded queue's four frames, one being filled and one being consumed.
  static constexpr int kDefaultKeep = 6;
  static constexpr size_t kMaxSpareBytes = 64u << 20;

  explicit FrameRecycler(int keep = kDefaultKeep);
  ~FrameRecycler();
  FrameRecycler(const FrameRecycler&) = delete;
  FrameRecycler& operator=(const FrameRecycler&) = delete;

  // A record with every field zero but `data` (a buffer of at least `bytes`
  // bytes, contents undefined), `data_bytes` (= `bytes`) and `source`. Null
  // when out of memory.
  uvc_frame* take(size_t bytes);

  // Hands `frame` back: kept for a later take when it came from this
  // recycler and there is room, freed (freeFrame) otherwise. Null is ignored.
  void release(uvc_frame* frame);

  // Hands `frame` back to the live recycler it came from, or frees it
  // (freeFrame) when it came from none. Null is ignored.
  static void recycle(uvc_frame* frame);

  // Frees the frames waiting here (the engine's stop: no memory held while idle).
  void trim();

  int held() const;
  // Their buffers' capacity together (at most kMaxSpareBytes).
  size_t heldBytes() const;
  // Frames allocated so far (a take no spare could serve): stays put in a steady stream.
  uint64_t allocations() const { return allocations_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex mutex_;
  std::vector<uvc_frame*> spare_;  // newest last: the buffer most likely still in cache
  size_t spareBytes_ = 0;          // their buffers' capacity together
  const int keep_;
  std::atomic<uint64_t> allocations_{0};
};

// `frames`->take(bytes), or without a recycler a plain heap frame (zeroed
// record, buffer of `bytes` bytes from malloc, data_bytes = `bytes`). Null
// when out of memory.
uvc_frame* takeFrame(FrameRecycler* frames, size_t bytes);

}  // namespace tarnel
