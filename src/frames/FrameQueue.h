// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A queue of heap frames between two pipeline stages: mutex, condition and array.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "frames/ObjectArray.h"

namespace tarnel {

// Every operation takes the queue's own mutex; no operation holds two queues'
// mutexes. A queued frame belongs to the queue, a taken frame to its taker.
//
// Drop policies (by operation, not by queue):
//  - put: unbounded; producers never block.
//  - takeKeepNewestTwo: a taker that fell behind gets the older of the two
//    newest frames; every older frame is dropped, the newest stays queued.
// A frame the queue drops goes back to its recycler (FrameRecycler::recycle),
// or is freed when it has none.
//  - putCopyBounded: at most kMaxBounded frames; when full the newest (the one
//    being offered) is refused.
class FrameQueue {
 public:
  static constexpr int kMaxBounded = 4;
  static constexpr uint64_t kMaxCopyBytes = 16588800;  // 1920 x 1080 at 8 bytes a pixel

  // What a bounded put did with the frame offered.
  enum class PutResult {
    Queued,    // queued (a copy, or the frame handed over)
    Refused,   // stopped, or kMaxBounded frames queued already
    TooLong,   // frame->data_bytes exceeds kMaxCopyBytes; nothing queued
    NoMemory,  // a copy could not be allocated; nothing queued
  };

  FrameQueue() = default;
  ~FrameQueue() = default;  // frames left queued are freed by clear(), not here
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // Lock; append (null ignored); signal; unlock.
  void put(uvc_frame* frame);

  // Keep-newest-two take. Waits once (not in a loop) when empty; returns null
  // when `running` is clear or the queue is still empty after that wait.
  uvc_frame* takeKeepNewestTwo(const std::atomic<bool>& running);

  // First-in-first-out take with the same single wait; never drops a frame.
  uvc_frame* takeFifo(const std::atomic<bool>& running);

  // Deep-copying put with the bound of kMaxBounded queued frames, only while
  // `running`. Signals the condition in every case. The caller keeps `frame`.
  PutResult putCopyBounded(const uvc_frame* frame, const std::atomic<bool>& running);

  // putCopyBounded for a frame the caller hands over (record and buffer from
  // malloc, as freeFrame frees them): queued as it is instead of copied. The
  // same results but NoMemory; the queue owns `frame` afterwards in every case
  // and drops it when it is not queued.
  PutResult putOwnedBounded(uvc_frame* frame, const std::atomic<bool>& running);

  // Waits until a frame is queued, `running` is clear (stop signals the
  // condition) or `limit` has passed; returns the count of queued frames.
  int waitNotEmpty(const std::atomic<bool>& running, std::chrono::milliseconds limit);

  // Drops every queued frame (back to its recycler, or freed: buffer when not
  // null, then record) and empties the array.
  void clear();

  // Wakes one sleeping taker (used by the stop protocol).
  void signal();

  int size() const;

  // For the one stage that inspects a queue in place (the mapping stage reads
  // the first processed depth/IR frame): lock `mutex()` and read `array()`.
  std::mutex& mutex() { return mutex_; }
  ObjectArray& array() { return frames_; }

 private:
  // The bounded puts' rule, mutex_ held: Queued when `frame` may be queued,
  // else Refused or TooLong.
  PutResult admission(const uvc_frame* frame, const std::atomic<bool>& running) const;

  mutable std::mutex mutex_;
  std::condition_variable cond_;
  ObjectArray frames_;
};

}  // namespace tarnel
