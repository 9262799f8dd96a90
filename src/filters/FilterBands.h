// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Row bands of the filters' parallel passes, run on the project's own workers.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "registration/StripeWorkers.h"

namespace tarnel {

// Threads of a filter pass, the calling thread included, unless set: one
// helper from four cores, three from eight. The passes are short and run
// beside the camera's own stages, so they take a few threads, never all.
inline int DefaultFilterThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 8 ? 4 : cores >= 4 ? 2 : 1;
}

// The threads of one filter object. Its passes split their rows into one
// band per thread; the helpers sleep between passes (they do not spin).
class FilterBands {
 public:
  // 1 or less: every pass on the calling thread.
  void setThreads(int threads) {
    threads = std::max(threads, 1);
    mWorkers = threads > 1 ? std::make_unique<StripeWorkers>(threads - 1) : nullptr;
    mSet = true;
  }
  int threads() {
    if (!mSet) setThreads(DefaultFilterThreads());
    return mWorkers ? mWorkers->helpers() + 1 : 1;
  }
  // body(band, begin, end) for `parts` consecutive bands of [0, count);
  // returns when all have returned. body must not throw.
  void run(int count, int parts, const std::function<void(int, int, int)>& body) {
    parts = std::max(1, std::min(parts, count));
    if (count <= 0) return;
    auto band = [&](int k) {
      const long long c = count;
      body(k, static_cast<int>(c * k / parts), static_cast<int>(c * (k + 1) / parts));
    };
    if (parts == 1 || threads() == 1) {
      for (int k = 0; k < parts; ++k) band(k);
      return;
    }
    mWorkers->run(parts, band);
  }
  // One band per thread.
  void run(int count, const std::function<void(int, int)>& body) {
    run(count, threads(), [&](int, int begin, int end) { body(begin, end); });
  }

 private:
  std::unique_ptr<StripeWorkers> mWorkers;
  bool mSet = false;
};

}  // namespace tarnel
