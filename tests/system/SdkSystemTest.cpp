// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests in a guest kernel: the SDK's discovery, opening by node and USB path, and camera loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "SystemChecks.h"
#include "UsbIpServerProcess.h"
#include "model/DeviceRecords.h"
#include "tarnel/tarnel.hpp"

namespace tarnel {
namespace {

using namespace systest;
using std::chrono::milliseconds;

class SdkSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbIpServerProcess::available())
      GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
  }
  // Pulls until the stream ends with an error; its code (Timeout when it never ended).
  static ErrorCode pullUntilError(Pipeline& p) {
    for (int i = 0; i < 600; ++i) {
      try {
        FrameSet fs;
        p.tryWaitForFrames(&fs, milliseconds(100));
      } catch (const Error& e) {
        return e.code();
      }
    }
    return ErrorCode::Timeout;
  }
  UsbIpServerProcess server;
};

TEST_F(SdkSystemTest, DiscoveryFindsTheKernelsNodesAndTheNamedNodeStreams) {
  ASSERT_TRUE(server.start()) << server.error();
  const std::string video = server.waitNode("video");
  const std::string hidraw = server.waitNode("hidraw");
  const std::string usb = server.waitNode("usb");
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(hidraw.empty());
  ASSERT_FALSE(usb.empty());

  const std::vector<DeviceInfo> found = listDevices(false);
  ASSERT_EQ(found.size(), 1u);
  const DeviceInfo& d = found[0];
  ASSERT_FALSE(d.videoNodes.empty());
  EXPECT_EQ(d.videoNodes.front(), video);  // the capture node, not the metadata node
  EXPECT_EQ(d.name, video);
  EXPECT_NE(std::find(d.hidrawNodes.begin(), d.hidrawNodes.end(), hidraw), d.hidrawNodes.end());
  EXPECT_EQ(d.usbPath, usb);
  EXPECT_EQ(d.busNumber, server.usbBus());
  EXPECT_EQ(d.deviceAddress, server.usbAddress());
  EXPECT_TRUE(d.accessible());

  auto dev = Device::open(d.name);
  EXPECT_EQ(dev->transport(), Transport::V4l2);
  Pipeline pipe(dev);
  pipe.start();
  const FrameSet fs = pipe.waitForFrames(milliseconds(30000));
  ASSERT_TRUE(fs.depth());
  EXPECT_EQ(fs.depth().width(), 480);
  EXPECT_EQ(fs.depth().height(), 640);
  EXPECT_EQ(dev->identity().serialNumber, virt::DeviceInfo::Default().serialNumber);
  EXPECT_GT(dev->calibration().depth.fx, 0);
  pipe.stop();
}

TEST_F(SdkSystemTest, UsbPathOpensOverUsbAndStreams) {
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_FALSE(server.waitNode("video").empty());
  const std::string usb = usbNodeWithoutUvcvideo(server);
  ASSERT_FALSE(usb.empty());
  const std::vector<DeviceInfo> found = listDevices(false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, usb);  // no video node: the USB path names the camera

  auto dev = Device::open(usb);
  EXPECT_EQ(dev->transport(), Transport::Usb);
  Pipeline pipe(dev);
  pipe.start();
  const FrameSet fs = pipe.waitForFrames(milliseconds(30000));
  EXPECT_TRUE(fs.depth());
  EXPECT_TRUE(fs.colour());
  pipe.stop();
}

// The camera leaves the bus mid-stream: the real kernel's "no such device"
// ends the stream with DeviceLost, reported once, without a hang.
class SdkLossSystemTest : public SdkSystemTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SdkLossSystemTest, CameraLeavingTheBusEndsTheStreamWithDeviceLost) {
  const bool usbMode = GetParam();
  ASSERT_TRUE(server.start({"--disconnect-after", "40"})) << server.error();
  std::string name = server.waitNode("video");
  ASSERT_FALSE(name.empty());
  if (usbMode) {
    name = usbNodeWithoutUvcvideo(server);
    ASSERT_FALSE(name.empty());
  }
  auto dev = Device::open(name);
  PipelineOptions po;
  po.lossCheckInterval = milliseconds(100);
  Pipeline pipe(dev, po);
  std::atomic<int> lost{0};
  pipe.setEventCallback([&](const Event& e) {
    if (e.type == EventType::DeviceLost) ++lost;
  });
  pipe.start();
  EXPECT_EQ(pullUntilError(pipe), ErrorCode::DeviceLost);
  EXPECT_EQ(lost.load(), 1);
  EXPECT_FALSE(pipe.isStreaming());
  pipe.stop();
  dev.reset();  // closing a vanished camera returns
}

INSTANTIATE_TEST_SUITE_P(Transports, SdkLossSystemTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Usb" : "V4l2"; });

}  // namespace
}  // namespace tarnel
