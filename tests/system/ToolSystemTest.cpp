// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests in a guest kernel: the tarnel binary when the USB camera leaves the bus mid-recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "SystemChecks.h"
#include "ToolProcess.h"
#include "UsbIpServerProcess.h"
#include "recording/Recording.h"

namespace tarnel {
namespace {

using namespace systest;
using namespace std::chrono_literals;

class ToolSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbIpServerProcess::available())
      GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
    // The server drops the USB/IP connection after a second or so of frames.
    ASSERT_TRUE(server.start({"--disconnect-after", "30"})) << server.error();
    ASSERT_FALSE(server.waitNode("video").empty());
    ASSERT_FALSE(server.waitNode("hidraw").empty());
    dir = std::filesystem::temp_directory_path() / ("tarnel-tool-system-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // `tarnel record` until the camera vanishes: status 1, the loss named,
  // and the frames before it in a recording that reads back whole.
  void expectRecordEndsWithTheLoss(const std::string& device, const std::string& expectedWhy) {
    tools::test::ToolProcess tool(TARNEL_TOOL_PATH, dir);
    ASSERT_TRUE(tool.start({"record", "--device", device, "--seconds", "120", "--out", "lost.tnlrec"}));
    EXPECT_EQ(tool.wait(150s), 1) << tool.out() << tool.err();
    const std::string err = tool.err();
    EXPECT_NE(err.find("the camera was lost: no frame from it for"), std::string::npos) << err;
    EXPECT_NE(err.find(expectedWhy), std::string::npos) << err;
    virt::Recording rec;
    std::string error;
    EXPECT_TRUE(virt::Recording::load(dir + "/lost.tnlrec", &rec, &error)) << error;
    EXPECT_GT(rec.frames.size(), 0u);
    EXPECT_LE(rec.frames.size(), 30u);
    EXPECT_NE(tool.out().find("recorded " + std::to_string(rec.frames.size()) + " composite frames"),
              std::string::npos)
        << tool.out();
  }
  UsbIpServerProcess server;
  std::string dir;
};

TEST_F(ToolSystemTest, RecordOverV4l2EndsWhenTheCameraLeaves) {
  expectRecordEndsWithTheLoss("v4l2", "(unplugged, or it stopped working)");
}

TEST_F(ToolSystemTest, RecordOverUsbEndsWhenTheCameraLeaves) {
  const std::string usbPath = usbNodeWithoutUvcvideo(server);
  ASSERT_FALSE(usbPath.empty());
  expectRecordEndsWithTheLoss(usbPath, usbPath + " is gone: the camera left the bus");
}

}  // namespace
}  // namespace tarnel
