// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the preview engine's lifecycle and threads against the in-process virtual camera.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "frames/FrameAlloc.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

// Polls `cond` for at most ten seconds; a bound for a broken build, not a timing check.
bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The steady clock keeps the limit unaffected by changes to the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and a limit of zero still evaluates it once.
  return cond();
}

bool framesFlow(UVCPreview* e) {
  const uint64_t tof = e->stats().depthIrTaken.load();
  const uint64_t rgb = e->stats().rgbTaken.load();
  return eventually(
      [&] { return e->stats().depthIrTaken.load() >= tof + 3 && e->stats().rgbTaken.load() >= rgb + 3; });
}

// Work mode 2 streams colour only: the camera sends no ToF block.
bool colourFlows(UVCPreview* e) {
  const uint64_t rgb = e->stats().rgbTaken.load();
  return eventually([&] { return e->stats().rgbTaken.load() >= rgb + 3; });
}

// Changes only the number of buffers the virtual camera grants; the other options keep their
// defaults.
virt::VirtualCameraOptions withBuffers(uint32_t granted) {
  virt::VirtualCameraOptions o;
  o.grantedBuffers = granted;
  return o;
}

TEST(V4l2EngineTest, ThreeGrantedBuffersFailSetPreviewSize) {
  test::VirtualEngine rig(test::VirtualEngine::connectLater, withBuffers(3));
  test::LogCapture cap;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connect(), 0);
  const int fd = camera.videoFd;
  EXPECT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), -99);
  EXPECT_TRUE(cap.contains("Insufficient buffer memory on " + std::to_string(fd)));
}

TEST(V4l2EngineTest, FailedQueryCapIsMinus99) {
  test::VirtualEngine rig(test::VirtualEngine::connectLater);
  test::LogCapture cap;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connect(), 0);
  rig.vc.camera().failIoctl(VIDIOC_QUERYCAP, ENOTTY);
  EXPECT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), -99);
  EXPECT_TRUE(cap.contains("is no V4L2 device, error:25"));
}

TEST(V4l2EngineTest, StartStopStartRestartsThreadsAndFramesFlowAgain) {
  test::VirtualEngine rig(test::VirtualEngine::connectLater);
  virt::ScopedVirtualCamera& vc = rig.vc;
  test::LogCapture cap;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connect(), 0);
  UVCPreview* e = rig.engine;
  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  EXPECT_TRUE(cap.contains("VIDIOC_QUERYBUF 4! "));
  EXPECT_EQ(camera.stopPreview(), 0);  // stopped engine: only the finish line
  EXPECT_FALSE(cap.contains("UVCPreview::begin to exit thread"));

  ASSERT_EQ(camera.startPreview(), 0);
  EXPECT_TRUE(cap.contains("UVCPreview do startPreview "));
  EXPECT_TRUE(vc.camera().videoStreaming());
  EXPECT_NE(e->commands().hidFd(), -1);
  EXPECT_EQ(e->stream().depthOutWidth.load(), 480);
  EXPECT_EQ(e->stream().depthOutHeight.load(), 640);
  EXPECT_EQ(e->stream().rgbOutWidth.load(), 480);
  EXPECT_EQ(e->stream().rgbOutHeight.load(), 640);
  EXPECT_EQ(camera.startPreview(), 1);  // already running
  EXPECT_TRUE(framesFlow(e));
  EXPECT_GE(e->statusRecord().frameCounter.load(), 3u);

  EXPECT_EQ(camera.stopPreview(), 0);
  // The threads are joined in this order.
  int at = cap.find("UVCPreview::begin to exit thread");
  EXPECT_GE(at, 0);
  for (const char* line :
       {"UVCPreview::terminate read frame thread: pthread_join success",
        "UVCPreview::terminate depth ir process thread: pthread_join success",
        "UVCPreview::terminate rgb process thread: pthread_join success",
        "UVCPreview::terminate frame callback thread: pthread_join success",
        "UVCPreview::terminate frame map thread: pthread_join success", "DravikCamera stopPreview finish "}) {
    const int next = cap.find(line, std::max(at, 0));
    EXPECT_GE(next, 0) << "missing or out of order: " << line;
    if (next >= 0) at = next;
  }
  EXPECT_TRUE(vc.camera().videoStreaming());  // the stream itself stays on

  EXPECT_EQ(camera.startPreview(), 1);
  EXPECT_TRUE(cap.contains("UVCPreview do startPreview,only restart threads"));
  EXPECT_TRUE(framesFlow(e));
  // New buffers under the running stream would pull the capture thread's memory away.
  EXPECT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), -99);
  EXPECT_TRUE(framesFlow(e));
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_EQ(camera.release(), 0);
  EXPECT_EQ(vc.camera().openFdCount(), 0);  // video and hidraw nodes closed
}

TEST(V4l2EngineTest, StopFreesFramesStillQueued) {
  test::VirtualEngine rig;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connectResult, 0);
  UVCPreview* e = rig.engine;
  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  ASSERT_EQ(camera.startPreview(), 0);
  // Nothing takes processed depth/IR frames until the mapping stage is wired.
  for (int i = 0; i < 3; ++i) {
    uvc_frame* f = newFrameRecord();
    f->data = std::malloc(32);
    f->data_bytes = 32;
    e->addDepthIrProcessedFrame(f);
  }
  EXPECT_EQ(e->pipeline().depthIrProcessedFrames.size(), 3);
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_EQ(e->pipeline().depthIrProcessedFrames.size(), 0);
  EXPECT_EQ(e->pipeline().depthIrFrames.size(), 0);
  EXPECT_EQ(e->pipeline().rgbFrames.size(), 0);
  EXPECT_EQ(e->pipeline().callbackFrames.size(), 0);
}

// After the joins the queues are cleared in a fixed order. Each holds one
// frame of one recycler, which keeps frames in the order they come back and
// hands out the newest first.
TEST(EngineStopTest, QueuesAreClearedInTheirOrder) {
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  engine.setRunning(true);  // started without threads: nothing takes the frames
  FrameRecycler frames(5);
  FrameQueue* const clearOrder[] = {&engine.pipeline().depthIrFrames, &engine.pipeline().rgbFrames,
                                    &engine.pipeline().callbackFrames, &engine.pipeline().rgbProcessedFrames,
                                    &engine.pipeline().depthIrProcessedFrames};
  uvc_frame* queued[5];
  for (int i = 4; i >= 0; --i) {  // filled against the order, so that the fill cannot pass for it
    queued[i] = frames.take(64);
    ASSERT_NE(queued[i], nullptr);
    clearOrder[i]->put(queued[i]);
  }
  EXPECT_EQ(engine.stopPreview(), 0);
  ASSERT_EQ(frames.held(), 5);
  std::vector<uvc_frame*> back;
  for (int i = 0; i < 5; ++i) back.push_back(frames.take(64));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(back[i], queued[4 - i]) << "cleared " << 4 - i;
  for (uvc_frame* f : back) frames.release(f);
}

// The frames the queues carry come back to the stage that fills them: after a
// warm-up a stream at the camera's pace allocates next to nothing (a frame
// dropped by a queue goes back too), and a stop gives the spares up.
TEST(V4l2EngineTest, ASteadyStreamReusesItsFrames) {
  virt::VirtualCameraOptions options;
  options.framePeriod = std::chrono::microseconds(33333);
  test::VirtualEngine rig(options);
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connectResult, 0);
  UVCPreview* e = rig.engine;
  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  ASSERT_EQ(camera.startPreview(), 0);
  FrameRecycler* const kinds[] = {&e->pipeline().mTofBlockFrames, &e->pipeline().mColourBlockFrames,
                                  &e->pipeline().mDepthIrFrames, &e->pipeline().mColourFrames,
                                  &e->pipeline().mDeliveryFrames};
  const auto allocations = [&] {
    uint64_t n = 0;
    for (const FrameRecycler* k : kinds) n += k->allocations();
    return n;
  };
  ASSERT_TRUE(eventually([&] { return e->stats().callbackTaken.load() >= 10; }));
  const uint64_t warm = allocations(), delivered = e->stats().callbackTaken.load();
  // Two seconds at the camera's pace; a sanitiser build on a loaded machine
  // delivers a few frames a second.
  ASSERT_TRUE(eventually([&] { return e->stats().callbackTaken.load() >= delivered + 60; },
                         std::chrono::seconds(60)));
  const uint64_t grown = allocations() - warm;
  // Without the recycling it is five allocations a frame (300 here).
  EXPECT_LE(grown, 15u) << "allocations over 60 delivered frames";
  for (const FrameRecycler* k : kinds) EXPECT_GE(k->allocations(), 1u);
  EXPECT_EQ(camera.stopPreview(), 0);
  for (const FrameRecycler* k : kinds) EXPECT_EQ(k->held(), 0);
  EXPECT_EQ(camera.release(), 0);
}

TEST(V4l2EngineTest, StartSucceedsWithoutMatchingHidrawNode) {
  test::VirtualEngine rig(test::VirtualEngine::connectLater);
  rig.vc.camera().setNoHidrawMatch(true);
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connect(), 0);
  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  EXPECT_EQ(camera.startPreview(), 0);
  EXPECT_EQ(camera.getPreviewObj()->commands().hidFd(), -1);
  EXPECT_TRUE(framesFlow(camera.getPreviewObj()));
  EXPECT_EQ(camera.stopPreview(), 0);
}

TEST(V4l2EngineTest, HidrawNodeThatCannotBeOpenedFailsTheStartWithItsErrno) {
  test::VirtualEngine rig(test::VirtualEngine::connectLater);
  rig.vc.camera().failHidrawOpen(EACCES);
  test::LogCapture cap;
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connect(), 0);
  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  EXPECT_EQ(camera.startPreview(), EACCES);
  EXPECT_TRUE(cap.contains("open error:13 Permission denied"));
  EXPECT_FALSE(camera.getPreviewObj()->runState().running.load());
  EXPECT_EQ(camera.startPreview(), 1);  // threads only
  EXPECT_EQ(camera.stopPreview(), 0);
}

class UvcEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig.connectResult, 0);
    e = rig.engine;
  }
  test::VirtualEngine rig{test::VirtualEngine::usbOnly(), 0x1234};
  virt::ScopedVirtualCamera& vc = rig.vc;
  UVCCamera& camera = rig.camera;
  UVCPreview* e = nullptr;
};

TEST_F(UvcEngineTest, StartStopStartNegotiatesOnce) {
  test::LogCapture cap;
  e->settings().recordWorkMode(2);
  ASSERT_EQ(camera.startPreview(), 0);
  EXPECT_TRUE(cap.contains("Streaming..."));
  EXPECT_EQ(vc.camera().negotiations(), 1);
  EXPECT_EQ(vc.camera().lastNegotiatedFormat(), UVC_FORMAT_MJPEG);
  EXPECT_EQ(e->streamCtrl()->bInterfaceNumber, 1);  // the negotiated control is kept
  EXPECT_EQ(e->commands().hidInterface(), virt::VirtualCamera::kHidInterface);
  EXPECT_EQ(e->stream().rgbOutWidth.load(), 1080);
  EXPECT_EQ(e->stream().rgbOutHeight.load(), 1920);
  EXPECT_EQ(e->stats().tofQueued.load(), 0u);  // colour-only mode
  EXPECT_TRUE(colourFlows(e));
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_FALSE(cap.contains("terminate read frame thread"));  // no capture thread in UVC mode
  EXPECT_TRUE(vc.camera().usbStreaming());
  EXPECT_EQ(camera.startPreview(), 1);
  EXPECT_EQ(vc.camera().negotiations(), 1);
  EXPECT_TRUE(colourFlows(e));
  EXPECT_EQ(camera.stopPreview(), 0);
}

TEST_F(UvcEngineTest, FailedFirstNegotiationThenThreadsOnly) {
  test::LogCapture cap;
  vc.camera().failNegotiation(-51);
  EXPECT_EQ(camera.startPreview(), -51);
  EXPECT_TRUE(cap.contains("could not negotiate with camera:err=-51"));
  EXPECT_FALSE(e->runState().running.load());
  EXPECT_FALSE(vc.camera().usbStreaming());
  EXPECT_EQ(camera.startPreview(), 1);
  EXPECT_TRUE(cap.contains("UVCPreview do startPreview,only restart threads"));
  EXPECT_TRUE(e->runState().running.load());
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_TRUE(cap.contains("UVCPreview::terminate frame map thread: pthread_join success"));
}

TEST_F(UvcEngineTest, SetPreviewSizeChecksNegotiationOnlyForANewSize) {
  EXPECT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), -99);  // the requested size already
  EXPECT_EQ(vc.camera().negotiations(), 0);
  EXPECT_EQ(camera.setPreviewSize(1280, 720, 1, 30, 0, 1.0f), 0);
  EXPECT_EQ(vc.camera().negotiations(), 1);
  EXPECT_EQ(camera.setPreviewSize(1920, 1080, 1, 30, 0, 0.5f), -99);
  EXPECT_EQ(vc.camera().negotiations(), 1);
  EXPECT_EQ(camera.setPreviewSize(640, 480, 5, 15, 0, 0.5f), 0);
  EXPECT_EQ(vc.camera().negotiations(), 2);
  EXPECT_EQ(e->request().requestMinFps, 5);
  EXPECT_EQ(e->request().requestMaxFps, 15);
  EXPECT_FLOAT_EQ(e->request().requestBandwidth, 0.5f);
}

TEST_F(UvcEngineTest, H264CodecNegotiatesFormat10) {
  e->setColourCodec(1);
  EXPECT_EQ(camera.setPreviewSize(1280, 720, 1, 30, 0, 1.0f), 0);
  EXPECT_EQ(vc.camera().lastNegotiatedFormat(), UVC_FORMAT_H264);
}

}  // namespace
}  // namespace tarnel
