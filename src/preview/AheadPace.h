// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Chooses how the depth/IR thread registers ahead: on its own, or with one of the mapper's helper threads.
#pragma once

namespace tarnel {

// The registration ahead sits on the path every frame waits for. On the
// depth/IR thread alone (lean) it costs the least CPU time; shared with one
// of the mapper's helper threads it takes about half the time at a little
// more CPU time (a wake-up, a second grid, the landing positions). Lean is
// the choice while it stays within kLeanBudgetMs, which with the decode
// before it (about 0.3 ms) and the assembly and delivery after it (about
// 0.25 ms) keeps a frame within 3 ms of its arrival. kOverruns lean
// registrations over the budget in a row (a busy or slow device; a single
// one is a page fault or a preemption, not a pace) switch to the helper for
// kHelperFrames frames, after which lean is tried again: one overrun then is
// enough to go back to the helper.
//
// Used by the depth/IR thread only.
class AheadPace {
 public:
  static constexpr double kLeanBudgetMs = 2.2;
  static constexpr int kOverruns = 3;
  static constexpr int kHelperFrames = 90;  // three seconds at 30 frames a second

  bool lean() const { return helperFramesLeft_ == 0; }

  // After each registration ahead: how it ran and how long it took.
  void record(bool lean, double ms) {
    if (!lean) {
      if (helperFramesLeft_ > 0) --helperFramesLeft_;
      return;
    }
    if (ms <= kLeanBudgetMs) {
      overruns_ = 0;
    } else if (++overruns_ >= kOverruns) {
      helperFramesLeft_ = kHelperFrames;
      overruns_ = kOverruns - 1;
    }
  }

 private:
  int helperFramesLeft_ = 0;
  int overruns_ = 0;  // lean registrations over the budget in a row
};

}  // namespace tarnel
