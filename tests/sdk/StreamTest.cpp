// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Streaming through the public API from the virtual camera, over V4L2 and over USB.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ExpectError.h"
#include "model/DeviceRecords.h"
#include "preview/DeliveryStage.h"
#include "preview/FrameListener.h"
#include "preview/UVCPreview.h"
#include "sdk/DeviceImpl.h"
#include "tarnel/tarnel.hpp"

namespace tarnel {
namespace {

using std::chrono::milliseconds;

VirtualOptions fast() {
  VirtualOptions o;
  o.framePeriod = milliseconds(5);
  return o;
}

class SdkStream : public ::testing::TestWithParam<const char*> {};

TEST_P(SdkStream, PullDeliversDescribedFramesAndReportsWhatWasOpened) {
  auto dev = Device::open(GetParam(), fast());
  EXPECT_EQ(dev->transport(), std::string(GetParam()) == "virtual-usb" ? Transport::Usb : Transport::V4l2);
  Pipeline pipe(dev);
  pipe.start();
  EXPECT_TRUE(pipe.isStreaming());
  uint32_t lastSequence = 0;
  for (int i = 0; i < 5; ++i) {
    const FrameSet fs = pipe.waitForFrames(milliseconds(5000));
    ASSERT_TRUE(fs.depth() && fs.ir() && fs.colour());
    // Work mode 1, portrait, depth and IR registered onto the 480 x 640 colour picture.
    for (const Frame* f : {&fs.depth(), &fs.ir(), &fs.colour()}) {
      EXPECT_EQ(f->width(), 480);
      EXPECT_EQ(f->height(), 640);
      EXPECT_EQ(f->sequence(), fs.sequence());
      EXPECT_EQ(f->timestamp(), fs.timestamp());
    }
    EXPECT_EQ(fs.depth().format(), PixelFormat::Z16);
    EXPECT_EQ(fs.ir().format(), PixelFormat::Y16);
    EXPECT_EQ(fs.colour().format(), PixelFormat::Rgb8);
    EXPECT_EQ(fs.depth().size(), 480u * 640u * 2u);
    EXPECT_EQ(fs.colour().size(), 480u * 640u * 3u);
    EXPECT_EQ(fs.colour().stride(), 480u * 3u);
    if (i > 0) {
      EXPECT_GT(fs.sequence(), lastSequence);
    }
    lastSequence = fs.sequence();
    EXPECT_GT(fs.timestamp(), 1600000000000ull);  // ms since the epoch
  }
  // The synthetic scene has depth everywhere in the middle of the picture.
  const FrameSet fs = pipe.waitForFrames(milliseconds(5000));
  const uint16_t centre = fs.depth().value16(240, 320);
  EXPECT_GT(centre, 100);
  EXPECT_LT(centre, 10000);
  EXPECT_THROW(fs.colour().value16(0, 0), Error);
  EXPECT_THROW(fs.depth().value16(480, 0), Error);

  const DeviceIdentity id = dev->identity();
  EXPECT_EQ(id.serialNumber, virt::DeviceInfo::Default().serialNumber);
  EXPECT_FALSE(id.firmwareVersion.empty());
  const Calibration cal = dev->calibration();
  EXPECT_EQ(cal.depth.width, 480);
  EXPECT_EQ(cal.depth.height, 640);
  EXPECT_EQ(cal.colour.width, 480);
  EXPECT_EQ(cal.colour.height, 640);
  EXPECT_GT(cal.depth.fx, 0);
  EXPECT_GT(cal.colour.fx, 0);
  EXPECT_EQ(cal.depthFrame.fx, cal.colour.fx);  // depth delivered on the colour grid
  const MeasuringRanges mr = dev->measuringRanges();
  EXPECT_GT(mr.groups[0][0].maximum, mr.groups[0][0].minimum);
  pipe.stop();
  EXPECT_FALSE(pipe.isStreaming());
  test::expectError([&] { pipe.waitForFrames(milliseconds(10)); }, ErrorCode::InvalidState,
                    "a stopped pipeline gave frames");
}

// A frame set kept while the stream goes on keeps its pixels: the buffers of
// later frames are others, and the kept one returns to the pool only when released.
TEST_P(SdkStream, KeptFramesStayValidAndReturnToThePool) {
  auto dev = Device::open(GetParam(), fast());
  Pipeline pipe(dev);
  pipe.start();
  FrameSet kept = pipe.waitForFrames(milliseconds(5000));
  ASSERT_TRUE(kept.depth());
  const std::vector<uint8_t> depthCopy(kept.depth().data(), kept.depth().data() + kept.depth().size());
  const std::vector<uint8_t> colourCopy(kept.colour().data(), kept.colour().data() + kept.colour().size());
  const Frame keptDepth = kept.depth();
  kept = FrameSet();  // the frame handle alone keeps the buffer
  for (int i = 0; i < 20; ++i) {
    const FrameSet fs = pipe.waitForFrames(milliseconds(5000));
    EXPECT_NE(fs.depth().data(), keptDepth.data());
  }
  EXPECT_EQ(std::memcmp(keptDepth.data(), depthCopy.data(), depthCopy.size()), 0);
  for (int i = 0; i < 60; ++i) pipe.waitForFrames(milliseconds(5000));
  // Buffers come back: at most the queued sets, the kept one, the one being
  // read and the one being filled were ever needed at once, out of 80 sets.
  EXPECT_LE(pipe.stats().poolAllocations, PipelineOptions().queueCapacity + 3);
  pipe.stop();
  // Stopping the stream leaves held frames alone.
  EXPECT_EQ(std::memcmp(keptDepth.data(), depthCopy.data(), depthCopy.size()), 0);
  (void)colourCopy;
}

TEST_P(SdkStream, ListenerReceivesFrameSetsAndPullIsRefused) {
  auto dev = Device::open(GetParam(), fast());
  Pipeline pipe(dev);
  std::mutex m;
  std::condition_variable cv;
  std::vector<FrameSet> got;
  pipe.start(StreamConfig(), [&](const FrameSet& fs) {
    std::lock_guard<std::mutex> lock(m);
    got.push_back(fs);  // kept past the call
    cv.notify_all();
    if (got.size() == 2) throw std::runtime_error("a throwing listener does not stop delivery");
  });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= 5; }));
  }
  test::expectError([&] { pipe.waitForFrames(milliseconds(10)); }, ErrorCode::InvalidState,
                    "pull in push mode");
  pipe.stop();
  std::lock_guard<std::mutex> lock(m);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].sequence(), got[i - 1].sequence());
  EXPECT_EQ(got.front().depth().width(), 480);
}

TEST_P(SdkStream, OnePipelineAtATimeAndRestartAfterStop) {
  auto dev = Device::open(GetParam(), fast());
  Pipeline a(dev), b(dev);
  a.start();
  test::expectError([&] { b.start(); }, ErrorCode::Busy, "two pipelines streamed");
  a.waitForFrames(milliseconds(5000));
  a.stop();
  StreamConfig mirrored;
  mirrored.mirror = Mirror::LeftRight;
  b.start(mirrored);
  EXPECT_EQ(dev->config().mirror, Mirror::LeftRight);
  const FrameSet fs = b.waitForFrames(milliseconds(5000));
  EXPECT_TRUE(fs.depth());
}

// Named settings reach the camera and the engine: the colour work mode
// delivers colour alone at full size; a mirror turns every row of the (still)
// scene around.
TEST_P(SdkStream, SettingsShapeTheFrames) {
  {
    auto dev = Device::open(GetParam(), fast());
    Pipeline pipe(dev);
    StreamConfig colourOnly;
    colourOnly.workMode = WorkMode::Colour;
    pipe.start(colourOnly);
    FrameSet fs;
    for (int i = 0; i < 20 && !(fs.colour() && fs.colour().height() == 1920); ++i)
      fs = pipe.waitForFrames(milliseconds(5000));
    EXPECT_FALSE(fs.depth());
    EXPECT_FALSE(fs.ir());
    ASSERT_TRUE(fs.colour());
    EXPECT_EQ(fs.colour().width(), 1080);
    EXPECT_EQ(fs.colour().height(), 1920);
    EXPECT_EQ(dev->config().workMode, WorkMode::Colour);
    EXPECT_EQ(dev->calibration().colour.height, 1920);
  }
  auto depthOf = [&](Mirror m) {
    auto dev = Device::open(GetParam(), fast());
    Pipeline pipe(dev);
    StreamConfig c;
    c.mirror = m;
    c.mapping = Mapping::None;
    pipe.start(c);
    FrameSet fs;
    for (int i = 0; i < 5; ++i) fs = pipe.waitForFrames(milliseconds(5000));
    return fs.depth();
  };
  const Frame plain = depthOf(Mirror::None);
  const Frame mirrored = depthOf(Mirror::LeftRight);
  ASSERT_TRUE(plain && mirrored);
  ASSERT_EQ(plain.width(), mirrored.width());
  int differing = 0;
  for (int y = 0; y < plain.height(); y += 40) {
    for (int x = 0; x < plain.width(); x += 7) {
      EXPECT_EQ(mirrored.value16(x, y), plain.value16(plain.width() - 1 - x, y)) << x << "," << y;
      differing += plain.value16(x, y) != plain.value16(plain.width() - 1 - x, y);
    }
  }
  EXPECT_GT(differing, 0) << "the scene is not symmetric: the mirror shows";
}

// The camera vanishes mid-stream: the loss is reported once, waiting gives
// DeviceLost instead of hanging, and nothing can start on it again.
TEST_P(SdkStream, CameraLostMidStreamEndsTheStreamWithAnError) {
  auto dev = Device::open(GetParam(), fast());
  PipelineOptions po;
  po.lossCheckInterval = milliseconds(50);
  Pipeline pipe(dev, po);
  std::atomic<int> lostEvents{0};
  std::string message;
  std::mutex m;
  pipe.setEventCallback([&](const Event& e) {
    EXPECT_EQ(e.type, EventType::DeviceLost);
    std::lock_guard<std::mutex> lock(m);
    message = e.message;
    ++lostEvents;
  });
  pipe.start();
  const FrameSet before = pipe.waitForFrames(milliseconds(5000));
  dev->simulateUnplug();
  const auto t0 = std::chrono::steady_clock::now();
  ErrorCode code = ErrorCode::Timeout;
  for (int i = 0; i < 100 && code == ErrorCode::Timeout; ++i) {
    try {
      FrameSet fs;
      pipe.tryWaitForFrames(&fs, milliseconds(100));
    } catch (const Error& e) {
      code = e.code();
    }
  }
  EXPECT_EQ(code, ErrorCode::DeviceLost);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(pipe.isStreaming());
  // Reported once; later waits fail at once with the same error.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(lostEvents.load(), 1);
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_NE(message.find("camera lost"), std::string::npos) << message;
  }
  test::expectError([&] { pipe.waitForFrames(milliseconds(2000)); }, ErrorCode::DeviceLost,
                    "frames after the loss");
  pipe.stop();
  test::expectError([&] { pipe.start(); }, ErrorCode::DeviceLost, "started on a lost camera");
  EXPECT_TRUE(before.depth());  // frames from before the loss stay valid
  EXPECT_EQ(lostEvents.load(), 1);
}

// Sits between the engine and the pipeline: keeps a copy of every image the
// engine lends, then hands the call on.
class Tee : public FrameListener {
 public:
  explicit Tee(FrameListener* next) : next_(next) {}
  void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
               int frameIndex, uint64_t timeStamp) override {
    {
      std::lock_guard<std::mutex> lock(m);
      Parts& p = seen[static_cast<uint32_t>(frameIndex)];
      if (depth) p.depth.assign(depth->data, depth->data + depth->bytes);
      if (ir) p.ir.assign(ir->data, ir->data + ir->bytes);
      if (colour) p.colour.assign(colour->data, colour->data + colour->bytes);
    }
    next_->onFrame(depth, ir, colour, frameIndex, timeStamp);
  }
  struct Parts {
    std::vector<uint8_t> depth, ir, colour;
  };
  std::mutex m;
  std::map<uint32_t, Parts> seen;

 private:
  FrameListener* next_;
};

std::vector<uint8_t> bytesOf(const Frame& f) { return std::vector<uint8_t>(f.data(), f.data() + f.size()); }

// The pixels a program gets are the pixels the engine's native listener got
// for the same composite frame, each image in its own place.
TEST_P(SdkStream, PixelsEqualWhatTheEnginesListenerReceived) {
  auto dev = Device::open(GetParam(), fast());
  Pipeline pipe(dev);
  pipe.start();
  pipe.waitForFrames(milliseconds(5000));
  UVCCamera& camera = dev->impl().camera;
  Tee tee(camera.getPreviewObj()->delivery().frameListener());
  camera.setFrameListener(&tee);
  int compared = 0;
  for (int i = 0; i < 40 && compared < 5; ++i) {
    const FrameSet fs = pipe.waitForFrames(milliseconds(5000));
    std::lock_guard<std::mutex> lock(tee.m);
    auto it = tee.seen.find(fs.sequence());
    if (it == tee.seen.end()) continue;  // delivered before the tee was in place
    EXPECT_EQ(bytesOf(fs.depth()), it->second.depth);
    EXPECT_EQ(bytesOf(fs.ir()), it->second.ir);
    EXPECT_EQ(bytesOf(fs.colour()), it->second.colour);
    EXPECT_NE(it->second.depth, it->second.ir);  // the parts differ: a swap would show
    ++compared;
  }
  EXPECT_EQ(compared, 5);
  camera.setFrameListener(nullptr);
  pipe.stop();
}

INSTANTIATE_TEST_SUITE_P(Transports, SdkStream, ::testing::Values("virtual", "virtual-usb"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "virtual" ? std::string("V4l2")
                                                                    : std::string("Usb");
                         });

}  // namespace
}  // namespace tarnel
