// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the camera object: V4L2 node search, UVC open, release and forwarding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "LogCapture.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

// Compares whole paths, so "/dev/video5" is not matched by a longer name that merely starts with
// it.
bool opened(const virt::VirtualCamera& c, const std::string& path) {
  const auto paths = c.openedPaths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// One row of the node search. The log and notOpened checks are skipped when their string is empty;
// v4l2 picks both the descriptor handed to connect() and the set of checks made afterwards.
struct SearchCase {
  std::string name;
  virt::VirtualCameraOptions options;
  bool v4l2;              // V4L2 mode expected (else UVC)
  std::string log;        // must appear
  std::string notOpened;  // path that must never be opened
};

// The four flags are positional, in the order of the assignments below; options not named here
// keep the defaults of VirtualCameraOptions.
virt::VirtualCameraOptions opts(bool video, bool noDigit, bool pci, bool refusing) {
  virt::VirtualCameraOptions o;
  o.videoNode = video;
  o.nodeWithoutDigit = noDigit;
  o.pciNode = pci;
  o.nodeRefusingGFmt = refusing;
  return o;
}

class V4l2SearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(V4l2SearchTest, Case) {
  const SearchCase& c = GetParam();
  // Declared before the camera, so it is destroyed after it: whatever the camera object still does
  // in its destructor meets the virtual system calls. The log capture has to exist before
  // connect() for the same reason of order, as the search writes its lines there.
  virt::ScopedVirtualCamera vc(c.options);
  test::LogCapture cap;
  // A real descriptor is needed because the USB path duplicates it. Rows expecting V4L2 pass 0
  // instead, so their success has to come from a video node: without a node, descriptor 0 gives
  // -6.
  const int appFd = ::open("/dev/null", O_RDONLY);
  UVCCamera camera;
  // The given ids never matter to the search.
  ASSERT_EQ(camera.connect(0x1111, 0x2222, c.v4l2 ? 0 : appFd, 1, 2, "/dev/bus/usb/001/002"), 0);
  ASSERT_NE(camera.getPreviewObj(), nullptr);
  if (c.v4l2) {
    EXPECT_NE(camera.videoFd, -1);
    EXPECT_EQ(camera.mDeviceHandle, nullptr);
    // The engine reports the SDK's own camera ids here, not the 0x1111 and 0x2222 passed to
    // connect().
    EXPECT_EQ(camera.getPreviewObj()->vendorId(), static_cast<int>(TARNEL_CAMERA_VENDOR_ID));
    EXPECT_EQ(camera.getPreviewObj()->productId(), 0x0103);
    EXPECT_TRUE(cap.contains("open '/dev/video0': 0"));
  } else {
    EXPECT_EQ(camera.videoFd, -1);
    EXPECT_NE(camera.mDeviceHandle, nullptr);
    EXPECT_EQ(camera.getPreviewObj()->videoFd(), -1);
    EXPECT_EQ(vc.camera().openFdCount(), 0);  // the refused node was closed
  }
  if (!c.log.empty()) {
    EXPECT_TRUE(cap.contains(c.log)) << c.log;
  }
  if (!c.notOpened.empty()) {
    EXPECT_FALSE(opened(vc.camera(), c.notOpened));
  }
  camera.release();
  ::close(appFd);
}

// In the second and third rows the odd node is named in the log but not opened, and the search
// must still reach video0. The last row has no good node beside the refusing one, so connect()
// falls back to USB with appFd.
INSTANTIATE_TEST_SUITE_P(Nodes, V4l2SearchTest,
                         ::testing::Values(SearchCase{"MatchingNode", opts(true, false, false, false), true,
                                                      "device name:video0", ""},
                                           SearchCase{"NodeWithoutDigit", opts(true, true, false, false),
                                                      true, "device name:video-meta", "/dev/video-meta"},
                                           SearchCase{"PciNode", opts(true, false, true, false), true,
                                                      "Fn:connect video5 throw exception.", "/dev/video5"},
                                           SearchCase{"NodeRefusingGFmt", opts(false, false, false, true),
                                                      false, " CAPTURE not support ", ""}),
                         [](const ::testing::TestParamInfo<SearchCase>& p) { return p.param.name; });

TEST(UVCCameraTest, NoNodeAndNoDescriptorIsMinus6) {
  virt::ScopedVirtualCamera vc(opts(false, false, false, false));
  test::LogCapture cap;
  UVCCamera camera;
  EXPECT_EQ(camera.connect(0, 0, 0, 0, 0, nullptr), -6);
  // The refusal logs the same text as a second connect, although nothing was opened here.
  EXPECT_TRUE(cap.contains("camera is already opened. you should release first"));
}

TEST(UVCCameraTest, UvcConnectTwiceIsMinus6AndReleaseClosesOnlyTheDuplicate) {
  virt::ScopedVirtualCamera vc(opts(false, false, false, false));
  test::LogCapture cap;
  const int appFd = ::open("/dev/null", O_RDONLY);
  UVCCamera camera;
  ASSERT_EQ(camera.connect(0x1234, 0x0103, appFd, 1, 2, "/dev/bus/usb/001/002"), 0);
  EXPECT_STREQ(camera.mUsbFs, "/dev/bus/usb/001/002");
  const int dupFd = camera.usbFd;
  // Zero is the value usbFd returns to after release(), so a live duplicate has to be above it.
  EXPECT_GT(dupFd, 0);
  EXPECT_NE(dupFd, appFd);
  // The refused call must leave usbFd alone: the checks below expect release() to close the first
  // duplicate, dupFd.
  EXPECT_EQ(camera.connect(0x1234, 0x0103, appFd, 1, 2, "/dev/bus/usb/001/002"), -6);
  EXPECT_EQ(camera.release(), 0);
  EXPECT_EQ(camera.usbFd, 0);
  EXPECT_EQ(camera.getPreviewObj(), nullptr);
  // F_GETFD serves as a probe, giving -1 once a descriptor is closed. It has to run before the
  // next connect, since a new descriptor may reuse the same number.
  EXPECT_EQ(::fcntl(dupFd, F_GETFD), -1);
  EXPECT_NE(::fcntl(appFd, F_GETFD), -1);
  EXPECT_TRUE(cap.contains("DravikCamera ~ UVCPreview finish "));
  // The context is kept for the next connect.
  EXPECT_NE(camera.mContext, nullptr);
  EXPECT_EQ(camera.connect(0x1234, 0x0103, appFd, 1, 2, "/dev/bus/usb/001/002"), 0);
  camera.release();
  ::close(appFd);
}

// The duplicate is the camera object's whether or not the application gave
// a USB file-system path.
TEST(UVCCameraTest, ReleaseClosesTheDuplicateWithoutAUsbFsPath) {
  // Without a video node the connection goes over USB, the path that makes the duplicate.
  virt::ScopedVirtualCamera vc(opts(false, false, false, false));
  const int appFd = ::open("/dev/null", O_RDONLY);
  UVCCamera camera;
  ASSERT_EQ(camera.connect(0x1234, 0x0103, appFd, 1, 2, nullptr), 0);
  EXPECT_EQ(camera.mUsbFs, nullptr);
  const int dupFd = camera.usbFd;
  ASSERT_GT(dupFd, 0);
  EXPECT_EQ(camera.release(), 0);
  EXPECT_EQ(camera.usbFd, 0);
  EXPECT_EQ(::fcntl(dupFd, F_GETFD), -1);
  EXPECT_NE(::fcntl(appFd, F_GETFD), -1);
  ::close(appFd);
}

TEST(UVCCameraTest, UvcOpenFailuresReturnTheLibraryError) {
  virt::ScopedVirtualCamera vc(opts(false, false, false, false));
  test::LogCapture cap;
  const int appFd = ::open("/dev/null", O_RDONLY);
  UVCCamera camera;
  vc.camera().failGetDevice(-4);
  EXPECT_EQ(camera.connect(0x1234, 0x0103, appFd, 1, 2, "x"), -4);
  EXPECT_TRUE(cap.contains("could not find camera:err=-4"));
  // Zero clears the first fault, so the next connect gets past finding the device and fails at
  // opening it.
  vc.camera().failGetDevice(0);
  vc.camera().failOpen(-3);
  // The same camera object is used again: had the failed attempt left it marked as opened, this
  // would return -6 instead of -3.
  EXPECT_EQ(camera.connect(0x1234, 0x0103, appFd, 1, 2, "x"), -3);
  EXPECT_TRUE(cap.contains("could not open camera:err=-3"));
  EXPECT_EQ(camera.mDevice, nullptr);
  EXPECT_EQ(camera.mDeviceHandle, nullptr);
  EXPECT_EQ(camera.getPreviewObj(), nullptr);
  ::close(appFd);
}

TEST(UVCCameraTest, ReleaseOfEmptyCameraOnlyLogs) {
  test::LogCapture cap;
  UVCCamera camera;
  EXPECT_EQ(camera.release(), 0);
  EXPECT_EQ(cap.count("DravikCamera UVCCamera release finish"), 1);
  // This line comes with the teardown of an engine, and none was created here.
  EXPECT_FALSE(cap.contains("UVCPreview finish"));
}

// With no engine, the calls that set up or start the preview report 1, while stopPreview(), the
// settings and the getters return 0. A caller therefore cannot tell from a setting's 0 that it was
// applied.
TEST(UVCCameraTest, ForwardingWithoutEngine) {
  UVCCamera camera;
  EXPECT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 1);
  EXPECT_EQ(camera.setFrameCallback(nullptr, nullptr, 0), 1);
  EXPECT_EQ(camera.startPreview(), 1);
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_EQ(camera.setWorkMode(1), 0);
  EXPECT_EQ(camera.setImageMirror(1), 0);
  EXPECT_EQ(camera.getPulseCount(), 0);
  EXPECT_EQ(camera.getCenterDepthValue(), 0);
  EXPECT_EQ(camera.setCameraID(5), 0);
  char sn[65] = {};
  EXPECT_EQ(camera.getSn(sn), 0);
  EXPECT_STREQ(sn, "");
}

TEST(UVCCameraTest, ForwardingWithEngine) {
  test::VirtualEngine rig;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connectResult, 0);
  // The rig has already connected, and the engine pointer is borrowed from it; reading the engine
  // directly shows that each forwarded value arrived.
  UVCPreview* e = rig.engine;
  EXPECT_EQ(camera.setImageMirror(2), 0);
  EXPECT_EQ(e->flags().imageMirror.load(), 2);
  EXPECT_EQ(camera.setMapperEnabledDepthToRGB(true), 0);
  EXPECT_TRUE(e->flags().mapDepthToRgb.load());
  EXPECT_EQ(camera.setIrFrameEnabled(false), 0);
  EXPECT_FALSE(e->stream().irFrameEnabled.load());
  // No setter for these three was called before, so they are the values the engine starts with.
  EXPECT_EQ(camera.getPulseCount(), 200);
  EXPECT_EQ(camera.getGmmGain(), 256);
  EXPECT_EQ(camera.getBGThreshold(), 20);
  // Before the stream runs a setting is only recorded in the engine.
  EXPECT_EQ(camera.setWorkMode(2), 0);
  EXPECT_EQ(e->settings().workMode(), 2);
  // Set and read back through the camera object, so both directions of the forwarding are covered:
  // 4 goes in and 4 comes out.
  EXPECT_EQ(camera.setDepthRange(4), 0);
  EXPECT_EQ(camera.getDepthRange(), 4);
}

}  // namespace
}  // namespace tarnel
