// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Virtual cameras installed one over the other hand the system calls back in order.
#include <gtest/gtest.h>

#include <memory>

#include "camera/VirtualCamera.h"
#include "transport/SystemCalls.h"
#include "transport/UsbBackend.h"

namespace tarnel::virt {
namespace {

SystemCalls* routedTo() { return &sys(); }
UsbBackend* usbRoutedTo() { return &usbBackend(); }

// An engine opened on the first camera keeps talking to it while a second one
// comes and goes: otherwise its release would reach the real system with the
// first camera's descriptors and buffers (a real munmap of heap memory).
TEST(VirtualCameraInstall, CamerasStackAndUnstackInAnyOrder) {
  SystemCalls* const real = routedTo();
  UsbBackend* const realUsb = usbRoutedTo();
  {
    ScopedVirtualCamera first;
    EXPECT_EQ(routedTo(), static_cast<SystemCalls*>(&first.camera()));
    {
      ScopedVirtualCamera second;
      EXPECT_EQ(routedTo(), static_cast<SystemCalls*>(&second.camera()));
      EXPECT_EQ(usbRoutedTo(), static_cast<UsbBackend*>(&second.camera()));
    }
    EXPECT_EQ(routedTo(), static_cast<SystemCalls*>(&first.camera())) << "back to the first camera";
    EXPECT_EQ(usbRoutedTo(), static_cast<UsbBackend*>(&first.camera()));

    // Out of order: the first goes while a third is on top; the third keeps the
    // calls, and after it the real system answers again.
    auto third = std::make_unique<ScopedVirtualCamera>();
    first.camera().uninstall();
    EXPECT_EQ(routedTo(), static_cast<SystemCalls*>(&third->camera()));
    third.reset();
    EXPECT_EQ(routedTo(), real);

    // Installed again over a seam set meanwhile: the camera takes the calls back.
    ScopedVirtualCamera fourth;
    SystemCalls* const other = &first.camera();
    setSystemCalls(other);
    fourth.camera().install();
    EXPECT_EQ(routedTo(), static_cast<SystemCalls*>(&fourth.camera()));
  }
  EXPECT_EQ(routedTo(), real);
  EXPECT_EQ(usbRoutedTo(), realUsb);
}

}  // namespace
}  // namespace tarnel::virt
