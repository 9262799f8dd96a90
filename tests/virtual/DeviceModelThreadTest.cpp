// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Device model under concurrent commands and frame pulls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ModelTestUtil.h"
#include "model/CompositeFrameBuilder.h"
#include "model/DeviceModel.h"

namespace tarnel::virt {
namespace {

// Pulls and parses frames on one thread while two others send commands and a fourth reads model
// state, to show that no frame comes out malformed and no command is lost. The workers are joined
// first, and the capture loop is stopped only after at least three frames, so the check on bad
// frames cannot pass on an empty run.
TEST(DeviceModelThreads, CommandsWhileFramesArePulled) {
  DeviceModel m;
  m.setStatusDelay(std::chrono::milliseconds(0));
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0}, bad{0};
  std::thread capture([&] {
    while (!stop.load()) {
      const auto p = ParseCompositeFrame(m.nextCompositeFrame());
      if (!p.ok) ++bad;
      ++frames;
    }
  });
  constexpr int kPerThread = 200;
  std::thread a([&] {
    for (int i = 0; i < kPerThread; ++i) test::hidSet(m, 9, {static_cast<uint8_t>(i % 9), 0});
  });
  std::thread b([&] {
    for (int i = 0; i < kPerThread; ++i) {
      test::controlSet(m, 3, {static_cast<uint8_t>(i % 3), 0, 0});
      test::controlGet(m, 6);
    }
  });
  std::thread c([&] {
    for (int i = 0; i < kPerThread; ++i) {
      (void)m.reportedPulseCount();
      (void)m.scene();
      (void)m.commands();
    }
  });
  a.join();
  b.join();
  c.join();
  while (frames.load() < 3) std::this_thread::yield();
  stop = true;
  capture.join();
  EXPECT_EQ(bad.load(), 0);
  // Thread a logs 200 commands and thread b 400, as its GET counts as well as its SET; thread c
  // only reads.
  EXPECT_EQ(m.commands().size(), 3u * kPerThread);
}

}  // namespace
}  // namespace tarnel::virt
