// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The production USB seam over libusb, as far as a machine without the device allows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "LogCapture.h"
#include "upgrade/FirmwareUpgrade.h"
#include "upgrade/UpgradeStatus.h"
#include "upgrade/rockchip/RKUsbDevice.h"

namespace tarnel::test {
namespace {

TEST(LibusbBackendTest, DescriptorThatIsNoUsbDeviceIsRefusedAndAllReleased) {
  rk::setRKUsbBackend(nullptr);
  rk::RKUsbContext* ctx = nullptr;
  const int r = rk::libusb_init2(&ctx, "/dev/bus/usb");
  if (r < 0) GTEST_SKIP() << "libusb cannot start here: " << r;
  const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(rk::libusb_get_device_with_fd(ctx, 0x2207, 0x110A, nullptr, fd, 1, 2), nullptr);
  EXPECT_EQ(rk::libusb_get_device_with_fd(ctx, 0x2207, 0x110A, nullptr, -1, 1, 2), nullptr);
  rk::libusb_exit2(ctx);

  // The whole step over the real library: opening fails, no status is sent.
  LogCapture cap;
  int statuses = 0;
  upgrade::setUpgradeStatusListener([&](int, int) { ++statuses; });
  upgrade::FirmwareUpgrade up;
  EXPECT_EQ(up.connectLoader(nullptr, 0x2207, 0x110A, fd, 1, 2, "/dev/bus/usb", "x"), -1);
  upgrade::setUpgradeStatusListener(nullptr);
  EXPECT_TRUE(cap.contains("FwUpgrade:libusb_get_device_with_fd failed"));
  EXPECT_EQ(statuses, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "the application's descriptor stays open";
  ::close(fd);
}

}  // namespace
}  // namespace tarnel::test
