// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// End-to-end registration accuracy: the virtual camera's scene through the whole engine, checked against its
// geometry.
//
// The device model renders depth, IR and colour of one room through its own
// calibration (depth intrinsics, colour intrinsics, depth-to-colour pose), and
// tells where each depth pixel's surface point appears in its colour picture
// (SyntheticScene::colourPixelOf). The engine reads that calibration over the
// command channel, adapts it to the colour resolution and orientation, and
// registers the decoded frames with it. These tests take delivered frames
// (native FrameListener) in work mode 1 and check that depth, IR and colour
// are aligned the way the scene says they are.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "depth/DepthDecoder.h"
#include "model/SyntheticScene.h"
#include "preview/FrameListener.h"
#include "preview/UVCPreview.h"
#include "registration/CoordinateMapper.h"
#include "tof/TofEncoder.h"

namespace tarnel {
namespace {

using virt::SyntheticScene;

constexpr int kLandW = SyntheticScene::kWidth;   // 640: depth/IR as the camera sends them
constexpr int kLandH = SyntheticScene::kHeight;  // 480
constexpr int kW = 480, kH = 640;                // portrait depth, IR and (work mode 1) colour
constexpr size_t kPixels = static_cast<size_t>(kW) * kH;
// The camera's colour picture in work mode 1 (resolution 2).
constexpr int kCamColourW = 640, kCamColourH = 360;

// ---------------------------------------------------------------------------
// Delivered frames.

struct Delivered {
  int index = -1;
  int depthW = 0, depthH = 0, irW = 0, irH = 0, colourW = 0, colourH = 0;
  std::vector<uint16_t> depth, ir;
  std::vector<uint8_t> colour;
};

class Collector : public FrameListener {
 public:
  void onFrame(const DeliveredImage* depth, const DeliveredImage* ir, const DeliveredImage* colour,
               int frameIndex, uint64_t) override {
    Delivered d;
    d.index = frameIndex;
    if (depth != nullptr) {
      d.depthW = depth->width;
      d.depthH = depth->height;
      d.depth.resize(depth->bytes / 2);
      std::memcpy(d.depth.data(), depth->data, d.depth.size() * 2);
    }
    if (ir != nullptr) {
      d.irW = ir->width;
      d.irH = ir->height;
      d.ir.resize(ir->bytes / 2);
      std::memcpy(d.ir.data(), ir->data, d.ir.size() * 2);
    }
    if (colour != nullptr) {
      d.colourW = colour->width;
      d.colourH = colour->height;
      d.colour.assign(colour->data, colour->data + colour->bytes);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    last_ = std::move(d);
    cond_.notify_all();
  }

  // The next frame delivered after `skip` further deliveries; false after ten
  // seconds (a bound for a broken build, not a timing check).
  bool next(Delivered* out, int skip = 2) {
    std::unique_lock<std::mutex> lock(mutex_);
    const int wanted = count_ + skip + 1;
    if (!cond_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= wanted; })) return false;
    *out = last_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
  Delivered last_;
};

// ---------------------------------------------------------------------------
// The scene's geometry in delivered coordinates.
//
// Depth: landscape pixel (x, y) is portrait pixel (u = y, v = 639 - x).
// Colour (work mode 1): the camera's 640x360 picture, its middle 480 columns
// scaled bilinearly to 640x480 (pixel centres: dst = (src + 0.5) * 4/3 - 0.5),
// turned a quarter counter-clockwise to 480x640 (landscape (sx, sy) lands on
// column sy, row 639 - sx).

void cameraToDelivered(double lx, double ly, double* px, double* py) {
  const double sx = (lx - 80.0 + 0.5) * 4.0 / 3.0 - 0.5;
  const double sy = (ly + 0.5) * 4.0 / 3.0 - 0.5;
  *px = sy;
  *py = (kLandW - 1) - sx;
}

void deliveredToCamera(double px, double py, double* lx, double* ly) {
  const double sx = (kLandW - 1) - py, sy = px;
  *lx = (sx + 0.5) * 0.75 - 0.5 + 80.0;
  *ly = (sy + 0.5) * 0.75 - 0.5;
}

// The registration picks colour column trunc(x + 0.5) and row trunc(y) of its
// table position, which lies within about a pixel of the exact one.
constexpr double kPickX = 1.5, kPickY0 = 2.0, kPickY1 = 1.5;

size_t at(int x, int y) { return static_cast<size_t>(y) * kW + x; }

// Everything the checks need about the scene, per portrait depth pixel and
// per delivered colour pixel.
struct Truth {
  // Depth pixels.
  std::vector<uint16_t> sceneMm;         // the surface's depth
  std::vector<uint16_t> decoded;         // through the camera's 12-bit code and the decode table
  std::vector<uint16_t> ir;              // the IR code
  std::vector<uint8_t> object;           // SyntheticScene::Object
  std::vector<double> colourX, colourY;  // exact position in the delivered colour picture
  std::vector<uint8_t> depthInterior;    // the 7 x 7 depth neighbourhood shows one object
  uint16_t worstQuantisation = 0;        // largest |decoded - sceneMm|
  // Colour pixels.
  std::vector<uint8_t> colourObject;    // object the colour camera sees there
  std::vector<uint8_t> colourInterior;  // the 7 x 7 colour neighbourhood shows one object
};

// Objects in the 7 x 7 neighbourhood of (x, y) are all `map`(x, y).
std::vector<uint8_t> interiorOf(const std::vector<uint8_t>& map, int r = 3) {
  std::vector<uint8_t> out(kPixels, 0);
  for (int y = r; y < kH - r; ++y)
    for (int x = r; x < kW - r; ++x) {
      const uint8_t o = map[at(x, y)];
      bool same = o != SyntheticScene::kNone;
      for (int dy = -r; dy <= r && same; ++dy)
        for (int dx = -r; dx <= r && same; ++dx) same = map[at(x + dx, y + dy)] == o;
      out[at(x, y)] = same;
    }
  return out;
}

Truth truthOf(virt::DeviceModel& model) {
  const auto scene = model.scene();
  const uint16_t maxDepth = model.maxDepth();
  std::vector<uint16_t> table(DepthDecoder::kTableEntries);
  DepthDecoder::BuildDepthDecodeTable(maxDepth, table.data());
  Truth t;
  t.sceneMm.resize(kPixels);
  t.decoded.resize(kPixels);
  t.ir.resize(kPixels);
  t.object.resize(kPixels);
  t.colourX.resize(kPixels);
  t.colourY.resize(kPixels);
  for (int y = 0; y < kLandH; ++y)
    for (int x = 0; x < kLandW; ++x) {
      const size_t i = at(y, kLandW - 1 - x);
      const uint16_t mm = scene->depthMm(x, y);
      t.sceneMm[i] = mm;
      t.decoded[i] = table[virt::DepthCodeFor(mm, maxDepth)];
      t.worstQuantisation =
          std::max<uint16_t>(t.worstQuantisation, static_cast<uint16_t>(std::abs(t.decoded[i] - mm)));
      t.ir[i] = scene->irCode(x, y);
      t.object[i] = scene->objectAt(x, y);
      double lx = -1e9, ly = -1e9;
      if (scene->colourPixelOf(x, y, kCamColourW, kCamColourH, &lx, &ly)) {
        cameraToDelivered(lx, ly, &t.colourX[i], &t.colourY[i]);
      } else {
        t.colourX[i] = t.colourY[i] = -1e9;
      }
    }
  t.depthInterior = interiorOf(t.object);
  // The colour camera's view, traced at full resolution (1920 x 1080, three
  // times the 640 x 360 picture's coordinates) through each delivered pixel.
  t.colourObject.resize(kPixels);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      double lx, ly;
      deliveredToCamera(x, y, &lx, &ly);
      const int fx = static_cast<int>(std::lround(lx * 3.0)), fy = static_cast<int>(std::lround(ly * 3.0));
      t.colourObject[at(x, y)] = scene->colourObjectAt(fx, fy, 1920, 1080);
    }
  t.colourInterior = interiorOf(t.colourObject);
  return t;
}

// Depth pixels whose exact colour position lies in [x0, x1] x [y0, y1].
// A bucket grid over the colour picture keeps the search local.
class ColourIndex {
 public:
  explicit ColourIndex(const Truth& t) : cells_(kPixels) {
    for (size_t i = 0; i < kPixels; ++i) {
      const double cx = t.colourX[i], cy = t.colourY[i];
      if (cx < 0 || cy < 0 || cx >= kW || cy >= kH) continue;
      cells_[at(static_cast<int>(cx), static_cast<int>(cy))].push_back(static_cast<uint32_t>(i));
    }
  }
  template <typename F>
  void forEach(const Truth& t, double x0, double x1, double y0, double y1, F f) const {
    for (int y = std::max(0, static_cast<int>(std::floor(y0))); y <= std::min(kH - 1, static_cast<int>(y1));
         ++y)
      for (int x = std::max(0, static_cast<int>(std::floor(x0))); x <= std::min(kW - 1, static_cast<int>(x1));
           ++x)
        for (uint32_t i : cells_[at(x, y)])
          if (t.colourX[i] >= x0 && t.colourX[i] <= x1 && t.colourY[i] >= y0 && t.colourY[i] <= y1) f(i);
  }

 private:
  std::vector<std::vector<uint32_t>> cells_;
};

// ---------------------------------------------------------------------------
// A streaming engine in work mode 1 with a native frame listener.

class EndToEndRegistrationTest : public ::testing::Test {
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
    ASSERT_EQ(camera.setFrameListener(&collector), 0);
    ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  }

  void TearDown() override {
    camera.stopPreview();
    camera.setFrameListener(nullptr);
    camera.release();
  }

  void flags(bool depthToRgb, bool rgbToDepth, bool rgbToIr) {
    camera.setMapperEnabledDepthToRGB(depthToRgb);
    camera.setMapperEnabledRGBToDepth(rgbToDepth);
    camera.setMapperEnabledRGBToIR(rgbToIr);
  }

  // Starts (or restarts) the preview and takes a frame delivered after it.
  void startAndTake(Delivered* out) {
    const int r = camera.startPreview();
    ASSERT_TRUE(r == 0 || r == 1) << r;
    ASSERT_EQ(e->settings().workMode(), 1);
    ASSERT_TRUE(collector.next(out));
  }

  static const Truth& truth(virt::DeviceModel& model) {
    static const Truth t = truthOf(model);  // the default scene is the same for every test
    return t;
  }

  test::VirtualEngine rig{options()};
  virt::ScopedVirtualCamera& vc = rig.vc;
  UVCCamera& camera = rig.camera;
  UVCPreview* e = nullptr;
  Collector collector;
};

// The scene's decoded depth and IR as the mapping stage receives them (portrait).
cv::Mat depthMat(const Truth& t) {
  return cv::Mat(kH, kW, CV_16UC1, const_cast<uint16_t*>(t.decoded.data()));
}
cv::Mat irMat(const Truth& t) { return cv::Mat(kH, kW, CV_16UC1, const_cast<uint16_t*>(t.ir.data())); }

// Default flags (RGBToDepth and RGBToIR set, DepthToRGB clear): depth and IR
// registered onto the colour picture. Every registered colour pixel away from
// object edges carries the depth and IR of a depth pixel whose surface point
// the scene places within about two pixels of it, of the same object the
// colour camera sees there; nearly every such pixel is covered.
TEST_F(EndToEndRegistrationTest, DepthAndIrRegisteredOntoColourMatchTheScene) {
  const Truth& t = truth(vc.model());
  ASSERT_LE(t.worstQuantisation, 1);  // the decode table resolves the scene to a millimetre
  ASSERT_FALSE(e->flags().mapDepthToRgb.load());
  ASSERT_TRUE(e->flags().mapRgbToDepth.load());
  ASSERT_TRUE(e->flags().mapRgbToIr.load());
  Delivered f;
  ASSERT_NO_FATAL_FAILURE(startAndTake(&f));
  ASSERT_EQ(f.depthW, kW);
  ASSERT_EQ(f.depthH, kH);
  ASSERT_EQ(f.irW, kW);
  ASSERT_EQ(f.colourW, kW);
  ASSERT_EQ(f.colourH, kH);
  ASSERT_EQ(f.depth.size(), kPixels);
  ASSERT_EQ(f.ir.size(), kPixels);

  // The stage hands on exactly what the engine's mapper makes of the decoded
  // frames and the colour picture.
  camera.stopPreview();
  {
    std::lock_guard<std::mutex> lock(e->mapperMutex());
    ASSERT_NE(e->coordinateMapper(), nullptr);
    cv::Mat colour(kH, kW, CV_8UC3, f.colour.data());
    cv::Mat d, ir;
    e->coordinateMapper()->mapRGBFrameToDepthIRSpace(depthMat(t), irMat(t), colour, d, ir, cv::Mat());
    ASSERT_EQ(d.size(), cv::Size(kW, kH));
    EXPECT_EQ(std::memcmp(d.data, f.depth.data(), kPixels * 2), 0)
        << "registered depth differs from the mapper's";
    EXPECT_EQ(std::memcmp(ir.data, f.ir.data(), kPixels * 2), 0) << "registered IR differs from the mapper's";
  }

  // Against the scene. The registration truncates the colour column after
  // adding 0.5 and the row without it, then spreads each depth pixel over the
  // 2 x 2 block up and to the left of its landing point, and its table takes
  // the colour camera to see each point at the depth camera's depth: colour
  // pixel (X, Y) takes its value from a depth pixel whose exact position lies
  // about (X + 0.5, Y + 1) +- 1, give or take a pixel of table approximation.
  const ColourIndex index(t);
  size_t checked = 0, covered = 0, mismatched = 0;
  uint16_t worstDepthError = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!t.colourInterior[at(x, y)]) continue;
      bool seen = false;  // the depth camera sees this surface here (no occlusion shadow)
      index.forEach(t, x - 0.5, x + 1.5, y, y + 2.0, [&](uint32_t) { seen = true; });
      if (!seen) continue;
      ++checked;
      const uint16_t r = f.depth[at(x, y)], i = f.ir[at(x, y)];
      if (r == 0) continue;
      ++covered;
      bool found = false;
      index.forEach(t, x - 1.75, x + 2.75, y - 1.25, y + 3.25, [&](uint32_t p) {
        if (t.decoded[p] == r && t.ir[p] == i && t.object[p] == t.colourObject[at(x, y)]) {
          found = true;
          worstDepthError =
              std::max<uint16_t>(worstDepthError, static_cast<uint16_t>(std::abs(r - t.sceneMm[p])));
        }
      });
      if (!found) ++mismatched;
    }
  ASSERT_GT(checked, kPixels / 2);
  EXPECT_GE(covered, checked * 995 / 1000) << "registered depth leaves holes";
  EXPECT_EQ(mismatched, 0u) << "of " << covered << " registered pixels";
  EXPECT_LE(worstDepthError, t.worstQuantisation);
}

// DepthToRGB alone: the colour picture registered onto depth, depth and IR
// delivered as decoded. Every depth pixel away from object edges gets the
// colour of a picture pixel within about a pixel and a half of where the scene
// puts its surface point, showing the same object; occlusion blacks out
// almost none of them.
TEST_F(EndToEndRegistrationTest, ColourRegisteredOntoDepthMatchesTheScene) {
  const Truth& t = truth(vc.model());
  Delivered withPicture;  // default flags: the colour part is the unregistered picture
  ASSERT_NO_FATAL_FAILURE(startAndTake(&withPicture));
  ASSERT_EQ(withPicture.colour.size(), kPixels * 3);
  camera.stopPreview();
  flags(true, false, false);
  Delivered f;
  ASSERT_NO_FATAL_FAILURE(startAndTake(&f));
  ASSERT_EQ(f.depthW, kW);
  ASSERT_EQ(f.depthH, kH);
  ASSERT_EQ(f.colourW, kW);
  ASSERT_EQ(f.colourH, kH);
  ASSERT_EQ(f.colour.size(), kPixels * 3);
  EXPECT_TRUE(f.depth == t.decoded) << "depth is delivered as decoded";
  EXPECT_TRUE(f.ir == t.ir) << "IR is delivered as decoded";

  const uint8_t* picture = withPicture.colour.data();
  size_t checked = 0, black = 0, mismatched = 0;
  for (int v = 0; v < kH; ++v)
    for (int u = 0; u < kW; ++u) {
      const size_t p = at(u, v);
      if (!t.depthInterior[p]) continue;
      const double cx = t.colourX[p], cy = t.colourY[p];
      const int nx = static_cast<int>(std::lround(cx)), ny = static_cast<int>(std::lround(cy));
      if (nx < 3 || ny < 3 || nx >= kW - 3 || ny >= kH - 3 || !t.colourInterior[at(nx, ny)]) continue;
      ++checked;
      const uint8_t* m = &f.colour[p * 3];
      if (m[0] == 0 && m[1] == 0 && m[2] == 0) {
        ++black;
        continue;
      }
      bool found = false;
      for (int qy = static_cast<int>(std::ceil(cy - kPickY0));
           qy <= static_cast<int>(std::floor(cy + kPickY1)); ++qy)
        for (int qx = static_cast<int>(std::ceil(cx - kPickX));
             qx <= static_cast<int>(std::floor(cx + kPickX)); ++qx) {
          if (qx < 0 || qy < 0 || qx >= kW || qy >= kH) continue;
          const uint8_t* q = picture + at(qx, qy) * 3;
          if (std::memcmp(q, m, 3) == 0 && t.colourObject[at(qx, qy)] == t.object[p]) found = true;
        }
      if (!found) ++mismatched;
    }
  // Surface points the colour camera cannot see (another object, nearer to
  // it, covers them and their neighbours there) are blacked out.
  const std::vector<uint8_t> colourCore = interiorOf(t.colourObject, 1);
  size_t hidden = 0, hiddenBlack = 0;
  for (int v = 0; v < kH; ++v)
    for (int u = 0; u < kW; ++u) {
      const size_t p = at(u, v);
      const int nx = static_cast<int>(std::lround(t.colourX[p])),
                ny = static_cast<int>(std::lround(t.colourY[p]));
      if (nx < 3 || ny < 3 || nx >= kW - 3 || ny >= kH - 3) continue;
      if (t.colourObject[at(nx, ny)] == t.object[p] || !colourCore[at(nx, ny)]) continue;
      ++hidden;
      const uint8_t* m = &f.colour[p * 3];
      if (m[0] == 0 && m[1] == 0 && m[2] == 0) ++hiddenBlack;
    }
  EXPECT_GE(hidden, 50u) << "the scene has parallax occlusion";
  EXPECT_GE(hiddenBlack, hidden * 95 / 100) << "of " << hidden << " hidden surface points";
  ASSERT_GT(checked, kPixels / 2);
  EXPECT_LE(black, checked / 1000) << "occlusion blacks out surfaces both cameras see";
  EXPECT_EQ(mismatched, 0u) << "of " << checked - black << " registered pixels";
}

}  // namespace
}  // namespace tarnel
