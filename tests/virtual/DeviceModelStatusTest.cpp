// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Device model: the status record reports work mode and pulse count after the configured delay,
// or never.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "ModelTestUtil.h"
#include "model/CompositeFrameBuilder.h"
#include "model/DeviceModel.h"

namespace tarnel::virt {
namespace {

using namespace std::chrono_literals;
using test::hidSet;

// Runs the model on a hand-driven clock, so the delay between a command and its appearance in the
// status record can be tested to the millisecond without sleeping. Tests send a command, call
// advance, then read the reported value either from a parsed frame or directly from the model.
// SetUp installs the clock and a 20 ms delay before any command is sent. The clock callback reads
// the member now, which is declared before model and therefore outlives it.
class DeviceModelStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    model.setClock([this] { return std::chrono::steady_clock::time_point(now.load()); });
    model.setStatusDelay(20ms);
  }
  void advance(std::chrono::milliseconds d) { now.store(now.load() + d); }
  ParsedCompositeFrame frame() { return ParseCompositeFrame(model.nextCompositeFrame()); }

  std::atomic<std::chrono::steady_clock::duration> now{std::chrono::hours(1)};
  DeviceModel model;
};

// The requested mode changes at once, the reported one only when the full delay has passed: still
// 1 at 19 ms, 2 at exactly 20 ms.
TEST_F(DeviceModelStatus, WorkModeReportedAfterDelay) {
  hidSet(model, 23, {1, 2});
  EXPECT_EQ(model.workMode(), 2);
  EXPECT_EQ(model.reportedWorkMode(), 1);
  EXPECT_EQ(frame().workMode(), 1);
  advance(19ms);
  EXPECT_EQ(frame().workMode(), 1);
  advance(1ms);
  const auto f = frame();
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.workMode(), 2);
  EXPECT_EQ(model.reportedWorkMode(), 2);
}

TEST_F(DeviceModelStatus, PulseCountReportedAfterDelay) {
  hidSet(model, 10, {0x2C, 0x01, 0, 0, 0});  // 300 for range 0
  EXPECT_EQ(frame().pulseCount(), 200);
  advance(25ms);
  EXPECT_EQ(frame().pulseCount(), 300);
  EXPECT_EQ(model.pulseCountTable()[0], 300);
}

// No pulse count is sent; the range change alone moves the reported value from 200 to 1000.
TEST_F(DeviceModelStatus, DepthRangeSwitchesToThatRangesPulseCount) {
  hidSet(model, 9, {5, 0});
  advance(20ms);
  EXPECT_EQ(model.reportedPulseCount(), 1000);  // table entry 1 + 5
}

TEST_F(DeviceModelStatus, ZeroDelayConfirmsAtOnce) {
  model.setStatusDelay(0ms);
  hidSet(model, 23, {1, 3});
  EXPECT_EQ(model.reportedWorkMode(), 3);
}

TEST_F(DeviceModelStatus, NeverConfirmKeepsOldValuesUntilSwitchedOff) {
  model.setNeverConfirmWorkMode(true);
  hidSet(model, 23, {1, 2});
  hidSet(model, 10, {0x90, 0x01, 0, 0, 0});
  advance(10s);
  EXPECT_EQ(frame().workMode(), 1);
  EXPECT_EQ(frame().pulseCount(), 400);  // pulse count unaffected by the work-mode switch
  // Ten seconds have already passed, so the held mode shows up without the clock moving or the
  // command being repeated.
  model.setNeverConfirmWorkMode(false);
  EXPECT_EQ(frame().workMode(), 2);

  model.setNeverConfirmPulseCount(true);
  hidSet(model, 10, {0xF4, 0x01, 0, 0, 0});
  advance(10s);
  EXPECT_EQ(model.reportedPulseCount(), 400);
  model.setNeverConfirmPulseCount(false);
  EXPECT_EQ(model.reportedPulseCount(), 500);
}

TEST_F(DeviceModelStatus, NeverConfirmDelayAppliesToBoth) {
  model.setStatusDelay(DeviceModel::kNeverConfirm);
  hidSet(model, 23, {1, 2});
  hidSet(model, 10, {0x90, 0x01, 0, 0, 0});
  advance(1h);
  EXPECT_EQ(model.reportedWorkMode(), 1);
  EXPECT_EQ(model.reportedPulseCount(), 200);
  // Shortening the delay also releases commands that are already waiting, since they were sent an
  // hour ago on the test clock.
  model.setStatusDelay(5ms);
  EXPECT_EQ(model.reportedWorkMode(), 2);
  EXPECT_EQ(model.reportedPulseCount(), 400);
}

// Mode 2 is sent at 0 ms and mode 3 at 10 ms. At 25 ms the first would have been due, yet mode 1
// is still reported; at 30 ms mode 3 appears, and mode 2 is never seen.
TEST_F(DeviceModelStatus, LaterCommandReplacesPendingOne) {
  hidSet(model, 23, {1, 2});
  advance(10ms);
  hidSet(model, 23, {1, 3});
  advance(15ms);  // the first one would be due now
  EXPECT_EQ(model.reportedWorkMode(), 1);
  advance(5ms);
  EXPECT_EQ(model.reportedWorkMode(), 3);
}

}  // namespace
}  // namespace tarnel::virt
