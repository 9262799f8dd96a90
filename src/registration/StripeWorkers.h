// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A few threads of one mapper that share the parts of a pass with the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnel {

// run(parts, body) calls body(i) once for every i in [0, parts), on the
// calling thread and on the helpers, and returns when all calls have
// returned. The parts are handed out from one counter, so a helper that wakes
// late takes fewer parts (none if the calling thread got through them first)
// instead of holding up the pass. Between passes the helpers sleep on a
// condition variable: they cost nothing while idle and do not spin.
//
// One calling thread at a time; body must not throw (the passes it runs do
// plain arithmetic on buffers that are already allocated).
class StripeWorkers {
 public:
  // Starts `helpers` threads (fewer if the system refuses some).
  explicit StripeWorkers(int helpers);
  ~StripeWorkers();
  StripeWorkers(const StripeWorkers&) = delete;
  StripeWorkers& operator=(const StripeWorkers&) = delete;

  void run(int parts, const std::function<void(int)>& body);
  int helpers() const { return static_cast<int>(threads_.size()); }

 private:
  void helperLoop();
  // Takes parts of the current job until none is left.
  void drain(const std::function<void(int)>& body, int parts);

  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or stopping_
  std::condition_variable done_;  // active_ dropped to 0
  // The current job, guarded by mutex_ (the helpers copy what they need).
  const std::function<void(int)>* body_ = nullptr;
  int parts_ = 0;
  unsigned generation_ = 0;  // counts jobs, so a helper joins each job at most once
  int active_ = 0;           // helpers inside the current job
  bool stopping_ = false;
  std::atomic<int> next_{0};  // next part to hand out
  std::vector<std::thread> threads_;
};

}  // namespace tarnel
