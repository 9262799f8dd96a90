// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Chooses how the depth/IR thread registers ahead: on its own, or with the mapper's helper threads.
#pragma once

namespace tarnel {

// The registration ahead sits on the path every frame waits for. On the
// depth/IR thread alone (lean) it costs the least CPU time; with the mapper's
// helper threads it takes about half the time at about a quarter more CPU
// time. Lean is the choice while it stays within kLeanBudgetMs, which with
// the decode before it and the assembly and delivery after it keeps a frame
// within about 3 ms of its arrival. A lean registration over the budget (a
// busy or slow device) switches to the helpers for kHelperFrames frames, after
// which one lean registration is tried again.
//
// Used by the depth/IR thread only.
class AheadPace {
 public:
  static constexpr double kLeanBudgetMs = 1.8;
  static constexpr int kHelperFrames = 90;  // three seconds at 30 frames a second

  bool lean() const { return helperFramesLeft_ == 0; }

  // After each registration ahead: how it ran and how long it took.
  void record(bool lean, double ms) {
    if (lean) {
      if (ms > kLeanBudgetMs) helperFramesLeft_ = kHelperFrames;
    } else if (helperFramesLeft_ > 0) {
      --helperFramesLeft_;
    }
  }

 private:
  int helperFramesLeft_ = 0;
};

}  // namespace tarnel
