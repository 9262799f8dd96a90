// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Upgrade steps and status listeners used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "UpgradeRig.h"
#include "bootrom/SparseImageBuilder.h"

namespace tarnel::test {
namespace {

// Two camera objects share one descriptor and one model. A step started while another runs returns
// -1 at once instead of waiting, so the exclusion has to span objects.
TEST(UpgradeThreadTest, ConcurrentStepsRunOneAtATime) {
  UpgradeRig rig;
  rig.model.setMode(bootrom::BootRomModel::Mode::Loader);
  const std::string path = rig.writeFile(
      "fw.img", bootrom::SparseImageBuilder(4096).raw(bootrom::patternBytes(1 << 19, 81)).build());
  std::mutex m;
  int finished = 0;
  // The listener is shared by both objects and may be called from either thread, so the counter is
  // guarded. It counts only the two statuses that end a step.
  upgrade::setUpgradeStatusListener([&](int s, int) {
    std::lock_guard<std::mutex> lock(m);
    if (s == upgrade::kStatusResetDone || s == upgrade::kStatusFailed) ++finished;
  });
  upgrade::FirmwareUpgrade other;
  other.setLogDirectory(rig.dir);
  std::atomic<int> busy{0}, ran{0};
  auto step = [&](upgrade::FirmwareUpgrade& up) {
    for (int i = 0; i < 4; ++i) {
      const int r =
          up.connectWriteAndReset(nullptr, 0x2207, rig.pid(), rig.appFd, 1, 2, "/dev/bus/usb", path.c_str());
      (r == -1 ? busy : ran)++;
      // A finished step resets the device, so loader mode is restored for the next round.
      rig.model.reattach(bootrom::BootRomModel::Mode::Loader);
    }
  };
  std::thread a(step, std::ref(rig.upgrade));
  std::thread b(step, std::ref(other));
  a.join();
  b.join();
  // Four rounds on each of two threads make eight attempts. How they split depends on timing, so
  // only one success is demanded.
  EXPECT_EQ(busy + ran, 8);
  EXPECT_GE(ran, 1);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(finished, ran.load()) << "every step that ran reported its end";
  EXPECT_TRUE(rig.allReleased());
}

TEST(UpgradeThreadTest, ListenerCanBeReplacedWhileReporting) {
  std::atomic<bool> stop{false};
  std::atomic<int> seen{0};
  std::thread reporter([&] {
    while (!stop) upgrade::sendUpgradeStatus(nullptr, upgrade::kStatusWriteProgress, 1);
  });
  // Even rounds install a counting listener and odd rounds an empty one, so the reporter meets
  // both while they change.
  for (int i = 0; i < 2000; ++i)
    upgrade::setUpgradeStatusListener(i % 2 ? upgrade::UpgradeStatusListener() : [&](int, int) { ++seen; });
  // The last round, 1999, is odd and leaves no listener. One is installed again so that the wait
  // below can end even if the reporter started late.
  upgrade::setUpgradeStatusListener([&](int, int) { ++seen; });
  while (seen == 0) std::this_thread::yield();
  stop = true;
  reporter.join();
  // Cleared after the join, because the listener refers to a local counter.
  upgrade::setUpgradeStatusListener(nullptr);
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace tarnel::test
