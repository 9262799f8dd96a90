// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// End-to-end tests of the depth/IR processing stage: the virtual camera's scene through the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "depth/DepthDecoder.h"
#include "model/SyntheticScene.h"
#include "preview/UVCPreview.h"
#include "tof/TofEncoder.h"

namespace tarnel {
namespace {

constexpr int kW = virt::SyntheticScene::kWidth;   // 640, landscape
constexpr int kH = virt::SyntheticScene::kHeight;  // 480
constexpr size_t kImagePixels = static_cast<size_t>(kW) * kH;

// Polls `cond` for at most ten seconds; a bound for a broken build, not a timing check.
bool eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

// A processed depth/IR frame as the stage queued it, copied out under the queue's lock.
struct Snapshot {
  uvc_frame record{};
  std::vector<uint16_t> depth, ir;
};

// Copies the newest processed frame without taking it off the queue.
bool newestProcessed(UVCPreview* e, Snapshot* out) {
  std::lock_guard<std::mutex> lock(e->pipeline().depthIrProcessedFrames.mutex());
  ObjectArray& a = e->pipeline().depthIrProcessedFrames.array();
  const uvc_frame* f = a.at(a.size() - 1);
  if (f == nullptr) return false;
  out->record = *f;
  out->record.data = nullptr;
  out->depth.assign(kImagePixels, 0);
  out->ir.assign(kImagePixels, 0);
  const auto* px = static_cast<const uint16_t*>(f->data);
  if (px != nullptr && f->data_bytes >= 2 * kImagePixels * sizeof(uint16_t)) {
    std::memcpy(out->depth.data(), px, kImagePixels * sizeof(uint16_t));
    std::memcpy(out->ir.data(), px + kImagePixels, kImagePixels * sizeof(uint16_t));
  }
  return true;
}

// What the stage must deliver for the model's scene at its current depth
// range: the scene's millimetres through the camera's 12-bit code and the
// decode table, IR as the scene's codes; landscape, or turned a quarter
// counter-clockwise (landscape (x, y) lands on portrait row W - 1 - x, column y).
struct Expected {
  std::vector<uint16_t> depth, ir;
  uint16_t wallDepth = 0;  // the decoded back wall
};

Expected expectedImages(virt::DeviceModel& model, bool portrait) {
  const auto scene = model.scene();
  const uint16_t maxDepth = model.maxDepth();
  std::vector<uint16_t> table(DepthDecoder::kTableEntries);
  DepthDecoder::BuildDepthDecodeTable(maxDepth, table.data());
  Expected ex;
  ex.depth.resize(kImagePixels);
  ex.ir.resize(kImagePixels);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t at = portrait ? static_cast<size_t>(kW - 1 - x) * kH + y : static_cast<size_t>(y) * kW + x;
      ex.depth[at] = table[virt::DepthCodeFor(scene->depthMm(x, y), maxDepth)];
      ex.ir[at] = scene->irCode(x, y);
    }
  }
  ex.wallDepth = table[virt::DepthCodeFor(static_cast<uint16_t>(virt::SyntheticScene::kWallZ), maxDepth)];
  return ex;
}

// A streaming engine whose mapping stage is parked (as during a work-mode
// change) so that processed depth/IR frames stay on their queue to be looked at.
class DepthIrStageTest : public ::testing::Test {
 protected:
  static virt::VirtualCameraOptions options() {
    virt::VirtualCameraOptions o;
    o.framePeriod = std::chrono::milliseconds(10);
    return o;
  }

  void SetUp() override {
    ASSERT_EQ(rig.connectResult, 0);
    e = rig.engine;
    ASSERT_NE(e, nullptr);
    e->setSettingWorkMode(true);
    ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
    ASSERT_EQ(camera.startPreview(), 0);
  }

  void TearDown() override {
    camera.stopPreview();
    camera.release();
  }

  // Waits for a frame processed after the call that satisfies `accept`.
  bool nextProcessed(Snapshot* s, const std::function<bool(const Snapshot&)>& accept) {
    uint32_t after = 0;
    Snapshot first;
    if (newestProcessed(e, &first)) after = first.record.sequence + 1;
    return eventually([&] { return newestProcessed(e, s) && s->record.sequence >= after && accept(*s); });
  }

  test::VirtualEngine rig{options()};
  virt::ScopedVirtualCamera& vc = rig.vc;
  UVCCamera& camera = rig.camera;
  UVCPreview* e = nullptr;
};

// Landscape pixels on the back wall (a flat region at kWallZ), on a sparse grid.
std::vector<std::pair<int, int>> wallPixels(virt::DeviceModel& model) {
  const auto scene = model.scene();
  std::vector<std::pair<int, int>> out;
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < kW; x += 5)
      if (scene->objectAt(x, y) == virt::SyntheticScene::kWall) out.emplace_back(x, y);
  return out;
}

TEST_F(DepthIrStageTest, PortraitFramesCarryTheScenesDepthAndIr) {
  ASSERT_EQ(e->stream().depthOrientation.load(), 1);  // the camera's product id asks for portrait
  Snapshot s;
  ASSERT_TRUE(nextProcessed(&s, [](const Snapshot&) { return true; }));
  EXPECT_EQ(s.record.width, 480u);
  EXPECT_EQ(s.record.height, 640u);
  EXPECT_EQ(s.record.data_bytes, 1228800u);
  EXPECT_EQ(s.record.depthStatus, 1u);
  EXPECT_EQ(s.record.irStatus, 1u);
  EXPECT_NE(s.record.timeStamp, 0u);

  const Expected ex = expectedImages(vc.model(), true);
  // The flat back wall decodes to one value everywhere, at its turned place.
  const auto wall = wallPixels(vc.model());
  ASSERT_GT(wall.size(), 1000u);
  EXPECT_GT(ex.wallDepth, 2480);
  EXPECT_LT(ex.wallDepth, 2520);
  int wrongWall = 0;
  for (const auto& [x, y] : wall)
    wrongWall += s.depth[static_cast<size_t>(kW - 1 - x) * kH + y] != ex.wallDepth;
  EXPECT_EQ(wrongWall, 0);
  // And every pixel is what the camera's codes give through the table.
  EXPECT_TRUE(s.depth == ex.depth);
  EXPECT_TRUE(s.ir == ex.ir);
  // The first depth pixel is decoded landscape pixel (row 0, column 639).
  EXPECT_EQ(s.depth[0], ex.depth[0]);

  // Centre depth: the processed image's pixel (row 320, column 240).
  EXPECT_TRUE(eventually([&] { return camera.getCenterDepthValue() == ex.depth[320 * 480 + 240]; }))
      << camera.getCenterDepthValue() << " vs " << ex.depth[320 * 480 + 240];
}

TEST_F(DepthIrStageTest, LandscapeWhenTheOrientationIsNotPortrait) {
  e->setDepthOrientation(0);
  Snapshot s;
  ASSERT_TRUE(nextProcessed(&s, [](const Snapshot& f) { return f.record.width == 640; }));
  EXPECT_EQ(s.record.height, 480u);
  EXPECT_EQ(s.record.data_bytes, 1228800u);
  const Expected ex = expectedImages(vc.model(), false);
  EXPECT_TRUE(s.depth == ex.depth);
  EXPECT_TRUE(s.ir == ex.ir);
  EXPECT_TRUE(eventually([&] { return camera.getCenterDepthValue() == ex.depth[240 * 640 + 320]; }));
}

TEST_F(DepthIrStageTest, ADepthRangeChangeSelectsThatRangesTable) {
  const Expected near = expectedImages(vc.model(), true);
  ASSERT_EQ(e->setDepthRange(4), 0);
  ASSERT_EQ(vc.model().depthRange(), 4);
  const Expected mid = expectedImages(vc.model(), true);
  ASSERT_FALSE(near.depth == mid.depth);  // other maximum, other codes and rounding
  Snapshot s;
  // Frames sent before the command still carry the old codes; wait for the new ones.
  ASSERT_TRUE(nextProcessed(&s, [&](const Snapshot& f) { return f.depth == mid.depth; }));
  EXPECT_TRUE(s.ir == mid.ir);
}

TEST_F(DepthIrStageTest, DataTypeSixQueuesNothing) {
  Snapshot s;
  ASSERT_TRUE(nextProcessed(&s, [](const Snapshot&) { return true; }));
  e->settings().recordDataType(6);
  // Let frames in flight drain, then no new processed frame may appear while ToF frames are taken.
  const uint64_t taken = e->stats().depthIrTaken.load();
  ASSERT_TRUE(eventually([&] { return e->stats().depthIrTaken.load() >= taken + 2; }));
  newestProcessed(e, &s);
  const uint32_t last = s.record.sequence;
  const int queued = e->pipeline().depthIrProcessedFrames.size();
  ASSERT_TRUE(eventually([&] { return e->stats().depthIrTaken.load() >= taken + 6; }));
  EXPECT_EQ(e->pipeline().depthIrProcessedFrames.size(), queued);
  newestProcessed(e, &s);
  EXPECT_EQ(s.record.sequence, last);
  e->settings().recordDataType(3);
  EXPECT_TRUE(nextProcessed(&s, [&](const Snapshot& f) { return f.record.sequence > last; }));
}

// The centre depth comes from the processed image's centre pixel, in either
// orientation. A payload of distinct codes makes every pixel tell itself apart.
TEST(DepthIrStageCentreTest, CentreDepthIsTheProcessedImagesCentrePixel) {
  UVCPreview e(nullptr, 0, kCameraProductId, -1);
  {
    MeasuringRange r = e.calibrationReader().measuringRange(0);
    r.depthMax[0] = 4000;
    e.calibrationReader().setMeasuringRange(0, r);
  }
  e.depthDecoder().InitDepthDecodeTab(0);
  const uint16_t* table = e.depthDecoder().GetDepthDecodeTab(0);
  ASSERT_NE(table, nullptr);
  std::vector<uint16_t> codes(kImagePixels), ir(kImagePixels, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      codes[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>((x * 5 + y * 3) & 0xFFF);
  std::vector<uint8_t> payload = virt::EncodeTofPayload(codes.data(), ir.data());
  EXPECT_EQ(e.getCenterDepthValue(), 0);

  struct Case {
    int32_t orientation;
    int landscapeX, landscapeY;  // where the processed centre pixel comes from
  };
  // Portrait 480 x 640: row 320, column 240 is landscape (639 - 320, 240);
  // landscape 640 x 480: row 240, column 320.
  for (const Case c : {Case{1, 319, 240}, Case{0, 320, 240}}) {
    e.setDepthOrientation(c.orientation);
    uvc_frame raw{};
    raw.data = payload.data();
    raw.data_bytes = payload.size();
    raw.depthStatus = raw.irStatus = 1;
    e.do_depth_ir_process(&raw);
    uvc_frame* out = e.pipeline().depthIrProcessedFrames.array().removeFirst();
    ASSERT_NE(out, nullptr);
    const uint16_t want = table[codes[static_cast<size_t>(c.landscapeY) * kW + c.landscapeX]];
    EXPECT_EQ(e.getCenterDepthValue(), want) << c.orientation;
    EXPECT_EQ(static_cast<const uint16_t*>(out->data)[(out->height / 2) * out->width + out->width / 2], want);
    std::free(out->data);
    std::free(out);
  }
  // A frame without a depth image (data type 6: nothing decoded) keeps the last value.
  const uint16_t last = e.getCenterDepthValue();
  e.settings().recordDataType(6);
  uvc_frame raw{};
  raw.data = payload.data();
  raw.data_bytes = payload.size();
  e.do_depth_ir_process(&raw);
  EXPECT_EQ(e.pipeline().depthIrProcessedFrames.size(), 0);
  EXPECT_EQ(e.getCenterDepthValue(), last);
}

}  // namespace
}  // namespace tarnel
