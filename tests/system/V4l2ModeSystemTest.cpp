// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System test in a guest kernel: the engine over uvcvideo and hidraw with the USB/IP camera.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "SystemChecks.h"
#include "UsbIpServerProcess.h"
#include "camera/UVCCamera.h"
#include "preview/UVCPreview.h"
#include "preview/V4l2CaptureDevice.h"

namespace tarnel {
namespace {

using namespace systest;

class V4l2ModeSystemTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    if (!serverStarted()) return;
    video = server.waitNode("video");
    hidraw = server.waitNode("hidraw");
    ASSERT_FALSE(video.empty()) << "no camera video node";
    ASSERT_FALSE(hidraw.empty()) << "no camera hidraw node";
  }
  std::string video, hidraw;
};

TEST_P(V4l2ModeSystemTest, ConnectPrepareStreamCommandsRestartRelease) {
  UVCCamera camera;
  // The ids given do not matter: the node is found through its modalias.
  ASSERT_EQ(camera.connect(0x1234, 0x5678, 0, 0, 0, nullptr), 0);
  UVCPreview* e = camera.getPreviewObj();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->deviceHandle(), nullptr);
  EXPECT_EQ(fdPath(e->videoFd()), video);

  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  const auto* capture = dynamic_cast<const V4l2CaptureDevice*>(e->captureDevice());
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->bufferCount(), 4u);
  EXPECT_EQ(capture->format().fmt.pix.width, 1920u);
  EXPECT_EQ(capture->format().fmt.pix.height, 1080u);
  EXPECT_EQ(capture->format().fmt.pix.pixelformat, v4l2_fourcc('M', 'J', 'P', 'G'));
  for (uint32_t i = 0; i < capture->bufferCount(); ++i) {
    EXPECT_NE(capture->buffers()[i].start, nullptr) << i;
    EXPECT_GE(capture->buffers()[i].length, UVCPreview::kStagingBytes) << i;
  }

  ASSERT_EQ(camera.startPreview(), 0);
  EXPECT_EQ(fdPath(e->commands().hidFd()), hidraw);  // found by HIDIOCGRAWINFO among the hidraw nodes
  expectPreparedFromDevice(e, server);

  // Composite frames arrive through the real driver and reach both stages.
  ASSERT_TRUE(framesFlow(e));
  EXPECT_GE(e->statusRecord().frameCounter.load(), 3u);
  EXPECT_EQ(e->deviceStatusWorkMode(), 1);

  expectSettingsReachDevice(camera, e, server);
  expectRestartAndRelease(camera, e);
  EXPECT_EQ(server.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Streaming, V4l2ModeSystemTest, ::testing::Values(false, true), streamingName);

}  // namespace
}  // namespace tarnel
