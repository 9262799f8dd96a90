// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// End-to-end tests of the colour stage: the virtual camera's colour picture through the running engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ColourTestSupport.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "colour/ColourEncoder.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"
#include "preview/FrameListener.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

// Keeps a copy of the colour part of the delivered frames, from the frame callback thread.
class ColourCatcher : public FrameListener {
 public:
  struct Picture {
    int width = 0, height = 0, frameIndex = 0;
    std::vector<uint8_t> pixels;
    int depthWidth = 0, depthHeight = 0, irWidth = 0, irHeight = 0;  // 0: no such part
  };

  void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
               int frameIndex, uint64_t) override {
    if (colour == nullptr || colour->data == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Picture p;
    p.width = colour->width;
    p.height = colour->height;
    p.frameIndex = frameIndex;
    if (depth != nullptr) p.depthWidth = depth->width, p.depthHeight = depth->height;
    if (ir != nullptr) p.irWidth = ir->width, p.irHeight = ir->height;
    p.pixels.assign(colour->data, colour->data + colour->bytes);
    pictures_.push_back(std::move(p));
    changed_.notify_all();
  }

  // Waits (ten seconds at most: a bound for a broken build, not a timing check) for `count` pictures.
  std::vector<Picture> take(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return pictures_.size() >= count; });
    return pictures_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Picture> pictures_;
};

// The model's composite frame with `bytes` of JPEG comment segments put in
// front of the colour picture (right after its start marker): the same
// picture in a larger colour block.
std::vector<uint8_t> padColourBlock(std::vector<uint8_t> frame, size_t bytes) {
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(frame[at]) | static_cast<uint32_t>(frame[at + 1]) << 8 |
           static_cast<uint32_t>(frame[at + 2]) << 16 | static_cast<uint32_t>(frame[at + 3]) << 24;
  };
  size_t at = 0;
  if (frame.size() > 5 && frame[0] == 'C') at += 5 + le32(1);
  if (at + 5 > frame.size() || frame[at] != '$') return frame;
  at += 5 + le32(at + 1);  // the colour block's type byte
  if (at + 7 > frame.size() || frame[at + 5] != 0xFF || frame[at + 6] != 0xD8) return frame;
  std::vector<uint8_t> pad;
  while (pad.size() + 4 < bytes) {
    const size_t body = std::min<size_t>(65533, bytes - pad.size() - 4);
    pad.insert(pad.end(),
               {0xFF, 0xFE, static_cast<uint8_t>((body + 2) >> 8), static_cast<uint8_t>(body + 2)});
    pad.insert(pad.end(), body, 0x20);
  }
  const uint32_t length = le32(at + 1) + static_cast<uint32_t>(pad.size());
  for (int i = 0; i < 4; ++i) frame[at + 1 + i] = static_cast<uint8_t>(length >> (8 * i));
  frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at + 7), pad.begin(), pad.end());
  return frame;
}

class ColourEngineTest : public ::testing::Test {
 protected:
  // The model's frames, their colour blocks padded by padBytes (set before start).
  virt::VirtualCameraOptions options() {
    virt::VirtualCameraOptions o;
    o.framePeriod = std::chrono::milliseconds(10);
    o.frameSource = [this](std::vector<uint8_t>* frame) {
      *frame = padColourBlock(rig.model().nextCompositeFrame(), padBytes);
      return true;
    };
    return o;
  }

  // OpenCV's thread pool is built without ThreadSanitizer, which cannot see its
  // synchronisation: OpenCV runs its loops on the calling threads in this test.
  static void SetUpTestSuite() { cv::setNumThreads(0); }

  void start() {
    ASSERT_EQ(rig.connect(), 0);
    e = rig.engine;
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
    ASSERT_EQ(camera.setFrameListener(&catcher), 0);
    ASSERT_EQ(camera.startPreview(), 0);
  }

  void TearDown() override {
    camera.stopPreview();
    camera.setFrameListener(nullptr);
    camera.release();
  }

  size_t padBytes = 0;
  // Connected by start(), once the test has set the model up.
  test::VirtualEngine rig{test::VirtualEngine::connectLater, options()};
  virt::ScopedVirtualCamera& vc = rig.vc;
  UVCCamera& camera = rig.camera;
  UVCPreview* e = nullptr;
  ColourCatcher catcher;
};

// Work mode 1 sends 640x360 MJPEG pictures: each is cut, scaled to 640x480 and
// turned to the portrait 480x640 frame, pixel for pixel what decoding the
// camera's JPEG and the plain OpenCV sequence give.
TEST_F(ColourEngineTest, MjpegPicturesArriveCutScaledAndTurned) {
  const auto rgb = vc.model().scene()->renderColour(640, 360);
  const auto jpeg = virt::EncodeJpeg(rgb.data(), 640, 360);
  int w = 0, h = 0;
  const auto decoded = test::referenceDecode(jpeg, &w, &h);
  ASSERT_EQ(640, w);
  ASSERT_EQ(360, h);
  const cv::Mat expected = test::referenceStage(decoded.data(), w, h, true, true);

  start();
  ASSERT_EQ(e->settings().rgbResolution(), 2);
  ASSERT_EQ(e->stream().rgbOrientation.load(), 1);

  const auto pictures = catcher.take(3);
  ASSERT_GE(pictures.size(), 3u);
  for (const auto& p : pictures) {
    ASSERT_EQ(480, p.width);
    ASSERT_EQ(640, p.height);
    ASSERT_EQ(expected.total() * 3, p.pixels.size());
    EXPECT_EQ(0, std::memcmp(expected.data, p.pixels.data(), p.pixels.size())) << "frame " << p.frameIndex;
  }
  EXPECT_GT(pictures[2].frameIndex, pictures[0].frameIndex);
  EXPECT_EQ(0, e->stream().rgbCodec.load());
}

// Colour blocks of 2 MB at 640x360, larger than the capture's staging buffer
// starts with at this resolution: the buffer grows and the pictures arrive
// as without the padding.
TEST_F(ColourEngineTest, LargerCompositeFramesThanTheResolutionsUsualStillArrive) {
  const auto rgb = vc.model().scene()->renderColour(640, 360);
  const auto jpeg = virt::EncodeJpeg(rgb.data(), 640, 360);
  int w = 0, h = 0;
  const auto decoded = test::referenceDecode(jpeg, &w, &h);
  const cv::Mat expected = test::referenceStage(decoded.data(), w, h, true, true);

  padBytes = 2u * 1024u * 1024u;
  start();
  ASSERT_EQ(e->settings().rgbResolution(), 2);
  const auto pictures = catcher.take(3);
  ASSERT_GE(pictures.size(), 3u);
  for (const auto& p : pictures) {
    ASSERT_EQ(expected.total() * 3, p.pixels.size());
    EXPECT_EQ(0, std::memcmp(expected.data, p.pixels.data(), p.pixels.size())) << "frame " << p.frameIndex;
  }
}

// At 1920x1080 the running engine's colour stage writes the turned picture
// into the frame for delivery, behind the room the mapping stage fills with
// depth and IR registered onto it: every such frame carries the decoded
// camera picture turned, pixel for pixel, and depth and IR at its size.
TEST_F(ColourEngineTest, FullHdPicturesArriveTurnedBehindDepthAndIr) {
  const auto rgb = vc.model().scene()->renderColour(1920, 1080);
  const auto jpeg = virt::EncodeJpeg(rgb.data(), 1920, 1080);
  int w = 0, h = 0;
  const auto decoded = test::referenceDecode(jpeg, &w, &h);
  ASSERT_EQ(1920, w);
  const cv::Mat expected = test::referenceStage(decoded.data(), w, h, false, true);

  start();
  ASSERT_EQ(camera.setRgbResolution(0), 0);
  std::vector<ColourCatcher::Picture> hd;
  // Ten seconds at most (a bound for a broken build, not a timing check).
  for (int wait = 0; wait < 200 && hd.size() < 3; ++wait) {
    hd.clear();
    for (auto& p : catcher.take(0)) {
      if (p.width == 1080) hd.push_back(std::move(p));
    }
    if (hd.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(hd.size(), 3u);
  for (const auto& p : hd) {
    ASSERT_EQ(1920, p.height);
    EXPECT_EQ(1080, p.depthWidth);
    EXPECT_EQ(1920, p.depthHeight);
    EXPECT_EQ(1080, p.irWidth);
    EXPECT_EQ(1920, p.irHeight);
    ASSERT_EQ(expected.total() * 3, p.pixels.size());
    EXPECT_EQ(0, std::memcmp(expected.data, p.pixels.data(), p.pixels.size())) << "frame " << p.frameIndex;
  }
}

// An H.264 stream is seen as such (the colour codec the stream negotiation
// reads) and still gives 480x640 frames close to the camera's picture.
TEST_F(ColourEngineTest, H264PicturesSetTheCodecSeenAndArriveTurned) {
  bool ok = false;
  test::encodeStream(64, 48, 1, &ok);
  SKIP_WITHOUT_H264(ok);
  const auto rgb = vc.model().scene()->renderColour(640, 360);
  const cv::Mat expected = test::referenceStage(rgb.data(), 640, 360, true, true);
  vc.model().setColourCodec(virt::ColourCodec::H264);
  start();
  const auto pictures = catcher.take(4);
  ASSERT_GE(pictures.size(), 4u);
  const auto& last = pictures.back();  // the decoder has a picture by now
  ASSERT_EQ(480, last.width);
  ASSERT_EQ(640, last.height);
  ASSERT_EQ(expected.total() * 3, last.pixels.size());
  EXPECT_LT(test::meanAbsDiff(expected.data, last.pixels.data(), last.pixels.size()), 6.0);
  EXPECT_EQ(1, e->stream().rgbCodec.load());
}

}  // namespace
}  // namespace tarnel
