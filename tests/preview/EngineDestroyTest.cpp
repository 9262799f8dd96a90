// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Destroying a UVC-mode engine stops the camera's stream before the engine's memory goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

// The UVC stream calls the demultiplexer with the engine as its user pointer,
// and stopPreview leaves the stream on. release deletes the engine before it
// closes the device handle, so unless the engine's destruction stops the
// stream, the stream thread goes on calling into freed memory until the close.
// The engine is deleted here as release does, and the stream is looked at
// before the handle is closed.
TEST(EngineDestroyTest, DestroyingTheEngineStopsTheUvcStream) {
  for (const bool stopFirst : {true, false}) {
    SCOPED_TRACE(stopFirst ? "after stopPreview" : "while streaming");
    test::VirtualEngine rig{test::VirtualEngine::usbOnly(), 0x1234};
    virt::ScopedVirtualCamera& vc = rig.vc;
    UVCCamera& camera = rig.camera;
    ASSERT_GE(rig.appFd, 0);
    ASSERT_EQ(rig.connectResult, 0);
    ASSERT_NE(camera.mPreview, nullptr);
    ASSERT_EQ(camera.startPreview(), 0);
    const uint64_t served = vc.camera().framesServed();
    for (int i = 0; i < 10000 && vc.camera().framesServed() < served + 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(vc.camera().framesServed(), served + 3);
    if (stopFirst) {
      EXPECT_EQ(camera.stopPreview(), 0);
      ASSERT_TRUE(vc.camera().usbStreaming());
    }

    delete camera.mPreview;
    camera.mPreview = nullptr;
    const bool streamingAfterDestruction = vc.camera().usbStreaming();
    camera.release();  // closes the handle (and with it a stream still running)
    EXPECT_FALSE(streamingAfterDestruction);
  }
}

}  // namespace
}  // namespace tarnel
