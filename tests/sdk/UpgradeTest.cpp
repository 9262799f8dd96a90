// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Firmware upgrade through the SDK against the virtual boot ROM: progress and errors.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ExpectError.h"
#include "tarnel/tarnel.hpp"

namespace tarnel {
namespace {

// Runs upgradeFirmware against the virtual device and checks the order of its progress reports,
// then checks that unusable options are refused before any progress is reported. The stage and
// percentage pairs are collected in a vector and compared once the call has returned.
TEST(SdkUpgrade, VirtualBootRomReportsEveryStepInOrder) {
  std::vector<std::pair<UpgradeStage, int>> seen;
  UpgradeOptions o;
  o.device = "virtual";
  upgradeFirmware(o, [&](UpgradeStage s, int p) { seen.emplace_back(s, p); });
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen.front(), std::make_pair(UpgradeStage::LoaderDownload, 0));
  EXPECT_EQ(seen[1], std::make_pair(UpgradeStage::LoaderDownload, 100));
  EXPECT_EQ(seen[2], std::make_pair(UpgradeStage::ImageWrite, 0));
  EXPECT_EQ(seen.back(), std::make_pair(UpgradeStage::Reset, 100));
  // Starts below 0 so that the first write report, 0, passes. With five reports the loop covers
  // indexes 2 and 3 and leaves out the final Reset; equal percentages in a row are allowed.
  int last = -1;
  for (size_t i = 2; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, UpgradeStage::ImageWrite);
    EXPECT_GE(seen[i].second, last);
    last = seen[i].second;
  }
  EXPECT_EQ(last, 100);
}

TEST(SdkUpgrade, BadArgumentsAndFilesAreNamed) {
  struct Case {
    UpgradeOptions options;
    ErrorCode code;
    const char* says;
  };
  // A loader path is set here, so the refusal has to come from the device path and not from a
  // loader left out.
  UpgradeOptions badDevice;
  badDevice.device = "/dev/video0";
  badDevice.loaderPath = "/x";
  UpgradeOptions noLoader;
  noLoader.device = "/dev/bus/usb/001/002";
  UpgradeOptions missingLoader;
  missingLoader.loaderPath = "/nonexistent/loader.bin";
  const Case cases[] = {
      {badDevice, ErrorCode::InvalidArgument, "/dev/bus/usb/BBB/DDD or virtual"},
      {noLoader, ErrorCode::InvalidArgument, "needs a loader file"},
      {missingLoader, ErrorCode::IoError, "/nonexistent/loader.bin"},
  };
  for (const Case& c : cases) {
    bool called = false;
    test::expectError([&] { upgradeFirmware(c.options, [&](UpgradeStage, int) { called = true; }); }, c.code,
                      std::string("accepted: ") + c.says, c.says);
    EXPECT_FALSE(called);
  }
}

}  // namespace
}  // namespace tarnel
