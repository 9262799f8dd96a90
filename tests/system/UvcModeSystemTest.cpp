// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System test in a guest kernel: the engine over usbfs and libuvc with the USB/IP camera,
// given a /dev/bus/usb descriptor as an app gets one from its USB manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "SystemChecks.h"
#include "UsbIpServerProcess.h"
#include "camera/UVCCamera.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

using namespace systest;

class UvcModeSystemTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    if (!serverStarted()) return;
    ASSERT_FALSE(server.waitNode("video").empty()) << "uvcvideo did not bind";
    ASSERT_FALSE(server.waitNode("hidraw").empty()) << "usbhid did not bind";
    usbPath = usbNodeWithoutUvcvideo(server);
    ASSERT_FALSE(usbPath.empty());
    fd = ::open(usbPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << usbPath;
  }
  void TearDown() override {
    if (fd >= 0) ::close(fd);
  }
  std::string usbPath;
  int fd = -1;
};

TEST_P(UvcModeSystemTest, ConnectOverUsbDescriptorStreamCommandsRestartRelease) {
  UVCCamera camera;
  ASSERT_EQ(camera.connect(TARNEL_CAMERA_VENDOR_ID, 0x0103, fd, server.usbBus(), server.usbAddress(),
                           usbPath.c_str()),
            0);
  UVCPreview* e = camera.getPreviewObj();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->videoFd(), -1);
  EXPECT_NE(e->deviceHandle(), nullptr);

  // Only a check that the camera offers the stream (libuvc's probe over the default pipe).
  EXPECT_EQ(camera.setPreviewSize(1920, 1080, 1, 30, 0, 1.0f), 0);

  ASSERT_EQ(camera.startPreview(), 0);
  // The HID interface: usbhid detached, interface claimed, both interrupt endpoints found.
  EXPECT_EQ(e->commands().hidInterface(), 2);
  EXPECT_EQ(e->commands().hidEndpointIn(), 0x83);
  EXPECT_EQ(e->commands().hidEndpointOut(), 0x04);
  EXPECT_TRUE(eventually([&] { return server.waitNode("hidraw", std::chrono::seconds(0)).empty(); }));
  // Information, ranges and calibration over control requests to entity 4; the commands the
  // preparation sent went as interrupt transfers and class requests.
  expectPreparedFromDevice(e, server);

  // Bulk streaming through libuvc.
  ASSERT_TRUE(framesFlow(e));
  EXPECT_EQ(e->deviceStatusWorkMode(), 1);

  expectSettingsReachDevice(camera, e, server);
  expectRestartAndRelease(camera, e);
  // The camera object closed its duplicate, not the app's descriptor.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streaming, UvcModeSystemTest, ::testing::Values(false, true), streamingName);

}  // namespace
}  // namespace tarnel
