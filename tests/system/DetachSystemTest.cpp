// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests in a guest kernel: the camera leaves the bus mid-stream (USB/IP disconnect).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "SystemChecks.h"
#include "UsbIpServerProcess.h"
#include "camera/UVCCamera.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

using namespace systest;

constexpr const char* kFramesBeforeDisconnect = "12";

class DetachSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbIpServerProcess::available())
      GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
    // The server drops the USB/IP connection after a dozen frames: vhci_hcd sees the device vanish.
    ASSERT_TRUE(server.start({"--disconnect-after", kFramesBeforeDisconnect})) << server.error();
    ASSERT_FALSE(server.waitNode("video").empty());
    ASSERT_FALSE(server.waitNode("hidraw").empty());
  }
  // Waits until the server has ended and the kernel has removed the device.
  void expectDeviceGone() {
    EXPECT_TRUE(eventually([&] { return !server.running(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return server.waitNode("usb", std::chrono::seconds(0)).empty(); }));
  }
  UsbIpServerProcess server;
};

TEST_F(DetachSystemTest, V4l2ModeStopAndReleaseReturnAfterTheCameraVanished) {
  UVCCamera camera;
  ASSERT_EQ(camera.connect(0, 0, 0, 0, 0, nullptr), 0);
  UVCPreview* e = camera.getPreviewObj();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  ASSERT_EQ(camera.startPreview(), 0);
  EXPECT_TRUE(
      eventually([&] { return e->statusRecord().frameCounter.load() >= 1; }, std::chrono::seconds(30)));
  expectDeviceGone();
  // Commands to a vanished camera fail; nothing crashes or hangs.
  EXPECT_EQ(camera.setGmmGain(300), -1);
  EXPECT_EQ(camera.setBGThreshold(35), -1);
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_EQ(camera.release(), 0);
  EXPECT_EQ(camera.getPreviewObj(), nullptr);
}

TEST_F(DetachSystemTest, UvcModeStopAndReleaseReturnAfterTheCameraVanished) {
  // No uvcvideo on the camera: the USB path, as on a phone.
  const std::string usbPath = usbNodeWithoutUvcvideo(server);
  ASSERT_FALSE(usbPath.empty());
  const int fd = ::open(usbPath.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UVCCamera camera;
    ASSERT_EQ(camera.connect(TARNEL_CAMERA_VENDOR_ID, 0x0103, fd, server.usbBus(), server.usbAddress(),
                             usbPath.c_str()),
              0);
    UVCPreview* e = camera.getPreviewObj();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(camera.startPreview(), 0);
    EXPECT_TRUE(
        eventually([&] { return e->statusRecord().frameCounter.load() >= 1; }, std::chrono::seconds(30)));
    expectDeviceGone();
    EXPECT_EQ(camera.setGmmGain(300), -1);
    EXPECT_EQ(camera.stopPreview(), 0);
    EXPECT_EQ(camera.release(), 0);
  }
  ::close(fd);
}

}  // namespace
}  // namespace tarnel
