// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The auto-exposure check through the mapping stage at the colour
// resolutions 1920x1080, 1280x720 and 640x480: at the first two the stage
// registers onto the picture scaled down to 640 on its longer side, and the
// check must see that scaled picture of the very pair it checks, at the depth
// registered onto it; at 640x480 the picture is registered onto as it is.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../protocol/ProtocolRig.h"
#include "SerialOpenCvUnderTsan.h"
#include "frames/FrameAlloc.h"
#include "frames/FrameRecycler.h"
#include "preview/ColourStage.h"
#include "preview/MappedFrameAssembly.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"
#include "wire/StreamGeometry.h"

namespace tarnel::test {
namespace {

using Frame = MappedFrameAssembly::OwnedFrame;

constexpr int kDepthW = 480, kDepthH = 640;  // portrait depth/IR
constexpr int kPairs = 10;                   // the check runs on pairs 5 and 10

// A processed depth/IR frame: near depth (300 ... 1199 mm, varying) over the
// left two thirds and the top rows, far beyond it, so that some blocks of the
// check are near and others are not.
uvc_frame* depthIrFrame(uint32_t seq) {
  const size_t n = static_cast<size_t>(kDepthW) * kDepthH;
  uvc_frame* f = newFrameRecord();
  auto* px = static_cast<uint16_t*>(std::malloc(2 * n * sizeof(uint16_t)));
  for (int y = 0; y < kDepthH; ++y)
    for (int x = 0; x < kDepthW; ++x) {
      const bool near = x < kDepthW * 2 / 3 || y < kDepthH / 4;
      px[y * kDepthW + x] = static_cast<uint16_t>(near ? 600 + (x * 7 + y * 3) % 500 : 2200);
      px[n + y * kDepthW + x] = static_cast<uint16_t>((x + y) % 1000);
    }
  f->data = px;
  f->data_bytes = 2 * n * sizeof(uint16_t);
  f->width = kDepthW;
  f->height = kDepthH;
  f->sequence = seq;
  f->timeStamp = 1000 + seq;
  f->depthStatus = 1;
  f->irStatus = 1;
  return f;
}

// The colour picture of pair `seq`: noise around a grey level of its own, so
// that no two pairs look alike. Pair 5 is well exposed (nothing is sent),
// pair 10 dark (a weight matrix is sent).
cv::Mat pictureOf(uint32_t seq, cv::Size size) {
  static const int kLevel[kPairs + 1] = {0, 60, 200, 90, 230, 140, 20, 170, 110, 250, 40};
  const int level = kLevel[seq];
  cv::Mat m(size, CV_8UC3);
  cv::RNG rng(seq * 7919u + static_cast<unsigned>(size.area()));
  // Blue, green and red a little apart: the check takes the first byte as blue.
  rng.fill(m, cv::RNG::UNIFORM,
           cv::Scalar(std::max(level - 30, 0), std::max(level - 20, 0), std::max(level - 25, 0)),
           cv::Scalar(std::min(level + 10, 256), std::min(level + 25, 256), std::min(level + 30, 256)));
  return m;
}

// The check's block statistics as the stage's steps define them, from the
// registered depth and the colour picture scaled to the registration size
// (OpenCV's nearest-neighbour scale and BGR-to-I420 conversion).
struct Blocks {
  uint16_t count[25]{};
  uint32_t luma[25]{};
  bool anyNear = false;
};

Blocks referenceBlocks(const cv::Mat& depth, const cv::Mat& scaled) {
  const int w = scaled.cols, h = scaled.rows;
  cv::Mat yuv;
  cv::cvtColor(scaled, yuv, cv::COLOR_BGR2YUV_I420);
  const auto bh = static_cast<uint32_t>(h * 0.6 / 5), bw = static_cast<uint32_t>(w * 0.6 / 5);
  const auto sh = static_cast<uint32_t>((h - h * 0.6) * 0.5), sw = static_cast<uint32_t>((w - w * 0.6) * 0.5);
  Blocks b;
  for (uint32_t j = 0; j < 5; ++j)
    for (uint32_t k = 0; k < 5; ++k) {
      uint64_t sum = 0;
      uint16_t count = 0;
      for (uint32_t y = sh + j * bh; y < sh + (j + 1) * bh; ++y)
        for (uint32_t x = sw + k * bw; x < sw + (k + 1) * bw; ++x) {
          const uint16_t d = depth.at<uint16_t>(static_cast<int>(y), static_cast<int>(x));
          if (d < 300 || d > 1199) continue;
          ++count;
          sum += yuv.at<uint8_t>(static_cast<int>(y), static_cast<int>(x));
        }
      b.count[j * 5 + k] = count;
      b.luma[j * 5 + k] = count != 0 ? static_cast<uint32_t>(sum / count) : 0;
      b.anyNear = b.anyNear || count > bh * 0.7 * bw;
    }
  return b;
}

// The depth registered onto the scaled picture, read back from the delivered
// depth part (that depth scaled up by the whole factor `up`, nearest
// neighbour): the middle pixel of each up x up cell.
cv::Mat registeredDepthOf(const uvc_frame& delivered, cv::Size colour, int up) {
  const cv::Mat part(colour, CV_16UC1, delivered.data);
  cv::Mat depth(colour.height / up, colour.width / up, CV_16UC1);
  for (int y = 0; y < depth.rows; ++y)
    for (int x = 0; x < depth.cols; ++x)
      depth.at<uint16_t>(y, x) = part.at<uint16_t>(y * up + up / 2, x * up + up / 2);
  return depth;
}

// How the colour frame reaches the stage.
enum class Way {
  Copied,      // a plain frame that stays the test's (do_depth_rgb_map)
  HandedOver,  // the test's picture laid out as the colour stage makes it for delivery (mapOwned)
  ColourStage  // the camera model's picture through the colour stage for delivery (mapOwned)
};

struct Case {
  int resolution;  // wire::kColourResolutions
  Way way;
  bool depthToRgb;  // the picture registered onto depth as well (that reads the scaled picture too)
};

std::string nameOf(const Case& c) {
  static const char* const kWays[] = {"copied", "handed over", "colour stage"};
  return "resolution " + std::to_string(c.resolution) + ", " + kWays[static_cast<int>(c.way)] +
         (c.depthToRgb ? ", DepthToRGB" : "");
}

// Takes the first frame of a queue (null when empty).
Frame takeFirst(FrameQueue& q) {
  std::lock_guard<std::mutex> lock(q.mutex());
  uvc_frame* f = q.array().at(0);
  if (f != nullptr) q.array().removeFirst();
  return Frame(f);
}

// The colour frame of one pair as the colour stage makes it for delivery
// from the camera model's next composite frame: the picture behind the room
// for the depth and IR parts, in a frame of the delivery recycler.
Frame colourFromTheModel(ProtocolRig& rig) {
  UVCPreview& e = *rig.engine;
  std::vector<uint8_t> composite = rig.model().nextCompositeFrame();
  uvc_frame f{};
  f.data = composite.data();
  f.actual_bytes = composite.size();
  UVCPreview::uvc_preview_frame_callback(&f, &e);
  const Frame tof = takeFirst(e.pipeline().depthIrFrames);  // the test's depth stands in for it
  const Frame raw = takeFirst(e.pipeline().rgbFrames);
  if (!raw) return nullptr;
  e.colourStage().processForDelivery(raw.get());
  return takeFirst(e.pipeline().rgbProcessedFrames);
}

// The colour frame of pair `seq` with the test's picture: a plain frame that
// stays the test's (`plain`), or one taken from the delivery recycler with
// the room for the depth and IR parts in front of the picture, as the colour
// stage makes it with the default flags.
uvc_frame* colourFrame(UVCPreview& e, uint32_t seq, const cv::Mat& picture, bool handedOver,
                       uvc_frame* plain) {
  const size_t pictureBytes = picture.total() * 3;
  const size_t lead = handedOver ? picture.total() * 4 : 0;
  uvc_frame* f = plain;
  if (handedOver) {
    f = e.pipeline().mDeliveryFrames.take(lead + pictureBytes);
    if (f == nullptr) return nullptr;
    f->library_owns_data = 0;
    f->actual_bytes = 0;
    f->step = 0;
    f->frame_format = 0;
    f->data_bytes = lead + pictureBytes;
    std::memcpy(static_cast<uint8_t*>(f->data) + lead, picture.data, pictureBytes);
  } else {
    f->data = picture.data;
    f->data_bytes = pictureBytes;
  }
  f->width = static_cast<uint32_t>(picture.cols);
  f->height = static_cast<uint32_t>(picture.rows);
  f->sequence = seq;
  f->timeStamp = 5000 + seq;
  f->frametypeid = 1;
  return f;
}

// Ten pairs through the stage on a prepared engine (the mapper set up from
// the camera's calibration) with colour auto exposure on. On pairs 5 and 10
// the check's block counts and mean lumas equal those computed from that
// pair's delivered picture scaled to the registration size and the depth
// delivered registered onto it. With the test's pictures pair 5 is well
// exposed and sends nothing, pair 10 is dark and sends one weight matrix.
TEST(AutoExposureScaledPicture, CheckSeesThePairsPictureScaledForTheRegistration) {
  const Case cases[] = {
      {0, Way::Copied, false},      {0, Way::HandedOver, false}, {0, Way::ColourStage, false},
      {0, Way::Copied, true},       {1, Way::Copied, false},     {1, Way::HandedOver, false},
      {1, Way::ColourStage, false}, {1, Way::Copied, true},      {2, Way::Copied, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nameOf(c));
    ProtocolRig rig(Transport::V4l2);
    ASSERT_EQ(rig.prepare(), 0);
    UVCPreview& e = *rig.engine;
    ASSERT_NE(e.coordinateMapper(), nullptr);
    ASSERT_EQ(e.setDeviceRgbResolution(e.streamCtrl(), c.resolution), 0);
    // At 1280x720 the model's pictures differ from pair to pair (each phase
    // of the motion is rendered and encoded once, and 1920x1080 costs most).
    rig.model().setMotionEnabled(c.resolution == 1);
    e.setTofAecEnabled(false);
    e.recordRgbAecEnabled(true);
    e.setMapperEnabledDepthToRGB(c.depthToRgb);
    e.setMapperEnabledRGBToDepth(true);
    e.setMapperEnabledRGBToIR(true);
    // Portrait, as the colour stage turns it.
    const wire::PictureSize out = wire::colourResolution(c.resolution).output;
    const cv::Size size(static_cast<int>(std::min(out.width, out.height)),
                        static_cast<int>(std::max(out.width, out.height)));
    const int up = size.height / 640;  // 1 / U
    ASSERT_EQ(size.height, 640 * up);
    const size_t colourAt = static_cast<size_t>(size.area()) * 4;  // behind registered depth and IR
    rig.model().clearCommands();

    for (uint32_t pair = 1; pair <= kPairs; ++pair) {
      SCOPED_TRACE("pair " + std::to_string(pair));
      const cv::Mat picture = pictureOf(pair, size);
      uvc_frame plain{};
      Frame fromModel;
      uvc_frame* colour = nullptr;
      if (c.way == Way::ColourStage) {
        fromModel = colourFromTheModel(rig);
        colour = fromModel.get();
        ASSERT_NE(colour, nullptr);
        // Made for delivery: the room for registered depth and IR, then the picture.
        ASSERT_EQ(colour->data_bytes, static_cast<size_t>(size.area()) * 7);
      } else {
        colour = colourFrame(e, pair, picture, c.way == Way::HandedOver, &plain);
      }
      ASSERT_NE(colour, nullptr);
      ASSERT_EQ(cv::Size(static_cast<int>(colour->width), static_cast<int>(colour->height)), size);
      const uint32_t seq = colour->sequence;
      e.addDepthIrProcessedFrame(depthIrFrame(seq));
      if (c.way == Way::Copied) {
        e.do_depth_rgb_map(colour);
      } else {
        e.mappingStage().mapOwned(c.way == Way::ColourStage ? fromModel.release() : colour);
      }
      e.waitWeightMatrixSenders();
      ASSERT_EQ(e.pipeline().callbackFrames.size(), 1);
      const Frame delivered(e.waitCallbackFrame());
      ASSERT_NE(delivered, nullptr);
      ASSERT_EQ(delivered->sequence, seq);
      ASSERT_GE(delivered->data_bytes, colourAt);
      // The picture the pair was delivered with; the test's own when the
      // colour part holds the picture registered onto depth instead.
      cv::Mat deliveredPicture = picture;
      if (!c.depthToRgb) {
        ASSERT_EQ(delivered->data_bytes, static_cast<size_t>(size.area()) * 7);
        deliveredPicture = cv::Mat(size, CV_8UC3, static_cast<uint8_t*>(delivered->data) + colourAt);
        if (c.way != Way::ColourStage) {
          EXPECT_EQ(0, std::memcmp(deliveredPicture.data, picture.data, picture.total() * 3));
        }
      }
      int matrices = 0;  // colour sensor commands of kind 3: a weight matrix
      for (const auto& cmd : rig.model().commands())
        matrices += cmd.id == virt::cmd::kColourSensor && !cmd.payload.empty() && cmd.payload[0] == 3;
      if (pair % 5 != 0) {
        if (c.way != Way::ColourStage) {
          EXPECT_EQ(matrices, pair < 10 ? 0 : 1);
        }
        continue;
      }

      cv::Mat scaled;
      if (up == 1) {
        scaled = deliveredPicture;
      } else {
        cv::resize(deliveredPicture, scaled, cv::Size(), 1.0 / up, 1.0 / up, cv::INTER_NEAREST);
      }
      ASSERT_EQ(scaled.size(), cv::Size(size.width / up, 640));
      const Blocks want = referenceBlocks(registeredDepthOf(*delivered, size, up), scaled);
      ASSERT_TRUE(want.anyNear);  // the colour decides whether a matrix is sent
      for (int b = 0; b < 25; ++b) {
        EXPECT_EQ(e.mappingStage().autoExposure().blockDepthCount(b), want.count[b]) << "block " << b;
        EXPECT_EQ(e.mappingStage().autoExposure().blockLuma(b), want.luma[b]) << "block " << b;
      }
      if (c.way != Way::ColourStage) {
        EXPECT_EQ(matrices, pair == 5 ? 0 : 1);
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::test
