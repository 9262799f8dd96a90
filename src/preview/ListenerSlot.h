// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A native listener's registration, set by application threads and called on an engine thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tarnel {

// A call holds the slot, so set() returns only once no call to the listener
// it replaces is in progress. A set() that is waiting goes before the next
// call: a slow listener with frames always waiting would otherwise take the
// mutex again the moment it let go of it, and keep the setter (a stop, say)
// out for as long as the stream runs.
//
// Thread: set and get on any thread but the calling one (set from inside the
// listener would wait for itself); call on the engine thread that serves
// the listener.
template <class Listener>
class ListenerSlot {
 public:
  void set(Listener* listener) {
    mSettersWaiting.fetch_add(1);
    std::lock_guard<std::mutex> lock(mMutex);
    mListener = listener;
    mSettersWaiting.fetch_sub(1);
    mSetterDone.notify_all();  // under the lock, so a call about to wait cannot miss it
  }

  Listener* get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mListener;
  }

  // Calls `f(listener)` with the slot held, when a listener is set.
  template <class F>
  void call(F&& f) {
    std::unique_lock<std::mutex> lock(mMutex);
    mSetterDone.wait(lock, [this] { return mSettersWaiting.load() == 0; });
    if (mListener != nullptr) f(*mListener);
  }

 private:
  std::mutex mMutex;
  std::condition_variable mSetterDone;
  std::atomic<int> mSettersWaiting{0};
  Listener* mListener = nullptr;  // guarded by mMutex
};

}  // namespace tarnel
