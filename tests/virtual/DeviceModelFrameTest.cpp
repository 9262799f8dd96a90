// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Device model: composite frame layout per work mode, resolution and codec, and the content of
// the ToF and colour blocks against the scene.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "ModelTestUtil.h"
#include "model/CompositeFrameBuilder.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"

namespace tarnel::virt {
namespace {

using namespace std::chrono_literals;
using test::hidSet;

// The bytes promote to int, so the top one is cast first: a value of 0x80 or more shifted by 24
// would run into the sign bit. The caller must make sure that at + 3 lies inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// With no status delay, a mode change sent by report already shows in the next frame, so the tests
// need not wait.
DeviceModel* immediate(DeviceModel& m) {
  m.setStatusDelay(0ms);
  return &m;
}

// Walks the frame by hand instead of using ParseCompositeFrame, so the byte layout is pinned
// independently of the parser. Each offset comes from the length field of the block before it.
TEST(DeviceModelFrame, DefaultFrameLayoutByOffsets) {
  DeviceModel m;
  const auto f = m.nextCompositeFrame();
  // ToF header 5 and payload 921600, inertial block 5 + 32 = 37, colour header 5, status record
  // 25. Strictly greater means the colour payload is not empty, and the assert guards the fixed
  // reads below.
  ASSERT_GT(f.size(), 921600u + 5 + 37 + 5 + 25);
  EXPECT_EQ(f[0], 'C');
  EXPECT_EQ(le32(f, 1), 921600u);
  const size_t imu = 5 + 921600;
  EXPECT_EQ(f[imu], '$');
  const uint32_t I = le32(f, imu + 1);
  EXPECT_EQ(I, 32u);
  const size_t col = imu + 5 + I;
  EXPECT_EQ(f[col], '3');  // 640x360 in work mode 1
  const uint32_t R = le32(f, col + 1);
  const size_t status = col + 5 + R;
  // Equality shows that nothing follows the status record, which is one type byte, a two-byte
  // length and 22 payload bytes.
  ASSERT_EQ(f.size(), status + 25);
  // Colour payload: a whole JPEG, then 4 trailer bytes.
  EXPECT_EQ(f[col + 5], 0xFF);
  EXPECT_EQ(f[col + 6], 0xD8);
  // The payload ends at offset R and its trailer takes R-4 to R-1, so the JPEG end marker FF D9
  // sits at R-6 and R-5.
  EXPECT_EQ(f[col + 5 + R - 6], 0xFF);
  EXPECT_EQ(f[col + 5 + R - 5], 0xD9);
  EXPECT_EQ(f[status], ',');
  EXPECT_EQ(f[status + 1] | f[status + 2] << 8, 22);
  EXPECT_EQ(f[status + 3 + 8] | f[status + 3 + 9] << 8, 200);
  EXPECT_EQ(f[status + 3 + 21], 1);
}

TEST(DeviceModelFrame, ColourTypeAndSizeFollowResolution) {
  struct Case {
    uint16_t w, h;
    uint8_t type;
  };
  const Case cases[] = {{1920, 1080, '1'}, {1280, 720, '2'}, {640, 360, '3'}};
  DeviceModel m;
  tjhandle tj = tjInitDecompress();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    // Width and height go out low byte first: 1920 is 0x0780, sent as 80 07. The model is shared
    // by the cases, so each pass also checks that a size change reaches the very next frame.
    hidSet(m, 21,
           {2, 1, static_cast<uint8_t>(c.w & 0xFF), static_cast<uint8_t>(c.w >> 8),
            static_cast<uint8_t>(c.h & 0xFF), static_cast<uint8_t>(c.h >> 8), 30, 2});
    const auto f = m.nextCompositeFrame();
    const auto p = ParseCompositeFrame(f);
    ASSERT_TRUE(p.ok);
    ASSERT_TRUE(p.colour);
    EXPECT_EQ(p.colour->type, c.type);
    int w = 0, h = 0, sub = 0, cs = 0;
    // Only the JPEG header is read, which is enough for the size. The 4 trailer bytes are not part
    // of the picture and are left out of the length.
    ASSERT_EQ(tjDecompressHeader3(tj, f.data() + p.colour->payload, p.colour->length - 4, &w, &h, &sub, &cs),
              0);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  tjDestroy(tj);
}

TEST(DeviceModelFrame, WorkModesChooseTheLayout) {
  DeviceModel m;
  immediate(m);
  hidSet(m, 23, {1, 2});  // colour only: inertial first, 1920x1080
  auto p = ParseCompositeFrame(m.nextCompositeFrame());
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.tof);
  // Offset 0 proves that no ToF block, not even an empty one, precedes the inertial block.
  EXPECT_EQ(p.imu->offset, 0u);
  EXPECT_EQ(p.colour->type, '1');
  EXPECT_EQ(p.workMode(), 2);

  hidSet(m, 23, {1, 3});  // standby: bare status records
  auto f = m.nextCompositeFrame();
  ASSERT_EQ(f.size(), 25u);
  p = ParseCompositeFrame(f);
  EXPECT_TRUE(p.standby);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.workMode(), 3);

  // Going back to mode 1 must restore both the ToF block and the 640x360 colour type, although
  // mode 2 had switched colour to '1'.
  hidSet(m, 23, {1, 1});
  p = ParseCompositeFrame(m.nextCompositeFrame());
  ASSERT_TRUE(p.ok);
  ASSERT_TRUE(p.tof);
  EXPECT_EQ(p.colour->type, '3');
}

TEST(DeviceModelFrame, StandbyStartsOnlyWhenTheCameraConfirms) {
  DeviceModel m;
  immediate(m);
  m.setNeverConfirmWorkMode(true);
  hidSet(m, 23, {1, 3});
  EXPECT_GT(m.nextCompositeFrame().size(), 25u);
  // The mode command is not sent again: the earlier request must stay pending and take effect once
  // confirmation is allowed.
  m.setNeverConfirmWorkMode(false);
  EXPECT_EQ(m.nextCompositeFrame().size(), 25u);
}

TEST(DeviceModelFrame, LayoutOptions) {
  DeviceModel m;
  m.setFrameLayout(FrameLayout::ImuFirst);
  // The 7-byte inertial payload stays set for the rest of the test and enters the size sum at its
  // end.
  m.setImuPayloadBytes(7);
  auto p = ParseCompositeFrame(m.nextCompositeFrame());
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.tof);
  EXPECT_EQ(p.imu->length, 7u);

  m.setFrameLayout(FrameLayout::TofFirst);
  m.setTofBlockEnabled(false);
  p = ParseCompositeFrame(m.nextCompositeFrame());
  EXPECT_FALSE(p.tof);
  m.setTofBlockEnabled(true);
  m.setColourBlockEnabled(false);
  const auto f = m.nextCompositeFrame();
  // Without colour the frame is 921605 bytes of ToF block, 12 of inertial block and 25 of status,
  // 921642 in all. The status record then starts at 921617, with no empty colour header before it.
  ASSERT_EQ(f.size(), 5 + 921600 + 5 + 7 + 25u);
  EXPECT_EQ(f[5 + 921600 + 5 + 7], ',');
}

TEST(DeviceModelFrame, H264ColourStartsWithParameterSets) {
  DeviceModel m;
  m.setColourCodec(ColourCodec::H264);
  const auto f = m.nextCompositeFrame();
  const auto p = ParseCompositeFrame(f);
  ASSERT_TRUE(p.ok);
  const uint8_t* pic = f.data() + p.colour->payload;
  const size_t n = p.colour->length - 4;
  ASSERT_GT(n, 4u);
  // Both Annex B start codes are accepted, the three-byte 00 00 01 and the four-byte 00 00 00 01.
  // The size check above keeps pic[3] in bounds.
  EXPECT_TRUE((pic[0] == 0 && pic[1] == 0 && pic[2] == 1) ||
              (pic[0] == 0 && pic[1] == 0 && pic[2] == 0 && pic[3] == 1));
  bool sps = false, idr = false;
  // The bound i + 3 < n keeps the byte after the start code readable. A four-byte start code is
  // matched from its second zero.
  for (size_t i = 0; i + 3 < n; ++i)
    if (pic[i] == 0 && pic[i + 1] == 0 && pic[i + 2] == 1) {
      // The low five bits of the byte after a start code are the NAL unit type: 0x67 gives 7, a
      // sequence parameter set, and 0x65 gives 5, an IDR slice. A decoder can start on this frame
      // only if both are there.
      sps |= (pic[i + 3] & 0x1F) == 7;
      idr |= (pic[i + 3] & 0x1F) == 5;
    }
  EXPECT_TRUE(sps);
  EXPECT_TRUE(idr);
  // The second picture need not be an IDR picture, so the test only asks for some data besides the
  // 4-byte trailer.
  const auto second = ParseCompositeFrame(m.nextCompositeFrame());
  ASSERT_TRUE(second.ok);
  EXPECT_GT(second.colour->length, 4u);
}

TEST(DeviceModelFrame, CountersAdvanceAndTrailerCarriesThem) {
  DeviceModel m;
  const auto a = m.nextCompositeFrame();
  const auto b = m.nextCompositeFrame();
  const auto pa = ParseCompositeFrame(a), pb = ParseCompositeFrame(b);
  ASSERT_TRUE(pa.ok && pb.ok);
  // The last four bytes of the colour payload hold a little-endian counter that must rise by
  // exactly one per frame.
  EXPECT_EQ(le32(a, pa.colour->payload + pa.colour->length - 4) + 1,
            le32(b, pb.colour->payload + pb.colour->length - 4));
  EXPECT_EQ(m.framesProduced(), 2u);
}

// Reference decode of the ToF payload: row split into 960-byte chunks (first 480 bytes depth),
// halves A and B of each plane, four pixels per six bytes.
void decodePlanes(const uint8_t* payload, std::vector<uint16_t>* depth, std::vector<uint16_t>* ir) {
  // A plane is 640 x 480 pixels at 12 bits, which makes 460800 bytes. The two planes together fill
  // the 921600-byte payload.
  std::vector<uint8_t> dp(460800), ip(460800);
  for (int c = 0; c < 960; ++c) {
    std::memcpy(&dp[c * 480], payload + c * 960, 480);
    std::memcpy(&ip[c * 480], payload + c * 960 + 480, 480);
  }
  auto plane = [](const std::vector<uint8_t>& p, std::vector<uint16_t>* out) {
    out->assign(640 * 480, 0);
    const uint8_t* A = p.data();
    const uint8_t* B = p.data() + 230400;
    // Each group takes three bytes from each half and gives four pixels, so 76800 groups cover
    // 307200 pixels. With a0 = 0x12 and a1 = 0x34 the first pixel is 0x124, and the 3 left over
    // becomes the low digit of the second.
    for (int k = 0; k < 76800; ++k) {
      const uint8_t a0 = A[3 * k], a1 = A[3 * k + 1], a2 = A[3 * k + 2];
      const uint8_t b0 = B[3 * k], b1 = B[3 * k + 1], b2 = B[3 * k + 2];
      (*out)[4 * k] = static_cast<uint16_t>(a0 * 16 + (a1 & 0x0F));
      (*out)[4 * k + 1] = static_cast<uint16_t>(b0 * 16 + (a1 >> 4));
      (*out)[4 * k + 2] = static_cast<uint16_t>(b1 * 16 + (b2 & 0x0F));
      (*out)[4 * k + 3] = static_cast<uint16_t>(a2 * 16 + (b2 >> 4));
    }
  };
  plane(dp, depth);
  plane(ip, ir);
}

// Turns a 12-bit code into millimetres in steps of M / 4096, rounded, and gives M near the top.
// For M = 2500 the margin c is 10: code 2048 gives 1250, while code 4090 gives 2496, and 2496 + 10
// reaches M, so the result is 2500.
uint16_t decodeDepth(uint16_t code, uint16_t M) {
  const float s = (M * 4) * (1.0f / 16384.0f);
  const uint16_t c = static_cast<uint16_t>(M * 0.004f);
  const uint16_t v = static_cast<uint16_t>(static_cast<uint32_t>(s * code + 0.5f));
  return static_cast<uint32_t>(c) + v < M ? v : M;
}

TEST(DeviceModelFrame, TofBlockDecodesToTheScene) {
  for (uint8_t range : {0, 4}) {
    SCOPED_TRACE(static_cast<int>(range));
    DeviceModel m;
    hidSet(m, 9, {range, 0});
    // Read after the range report, because the decode must use the maximum the frame was encoded
    // with.
    const uint16_t M = m.maxDepth();
    const auto f = m.nextCompositeFrame();
    ASSERT_EQ(f[0], 'C');
    std::vector<uint16_t> depth, ir;
    decodePlanes(f.data() + 5, &depth, &ir);
    const auto scene = m.scene();
    const double step = M / 4096.0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        const size_t i = static_cast<size_t>(y) * 640 + x;
        // Infrared codes are carried unscaled, so they must match exactly. Depth is quantised and
        // gets a tolerance of one step, rounded up to whole millimetres.
        ASSERT_EQ(ir[i], scene->irCode(x, y)) << x << "," << y;
        const uint16_t mm = decodeDepth(depth[i], M);
        ASSERT_LE(std::abs(mm - scene->depthMm(x, y)), std::ceil(step)) << x << "," << y;
      }
  }
}

TEST(DeviceModelFrame, ColourBlockDecodesToTheScene) {
  DeviceModel m;
  const auto f = m.nextCompositeFrame();
  const auto p = ParseCompositeFrame(f);
  ASSERT_TRUE(p.ok);
  std::vector<uint8_t> rgb(640 * 360 * 3);
  tjhandle tj = tjInitDecompress();
  ASSERT_EQ(tjDecompress2(tj, f.data() + p.colour->payload, p.colour->length - 4, rgb.data(), 640, 0, 360,
                          TJPF_RGB, 0),
            0);
  tjDestroy(tj);
  const auto ref = m.scene()->colourImage(640, 360);
  double sum = 0;
  // The bytes promote to int before the subtraction, so a negative difference does not wrap. JPEG
  // is lossy, hence a bound on the mean error instead of a comparison per pixel.
  for (size_t i = 0; i < rgb.size(); ++i) sum += std::abs(rgb[i] - (*ref)[i]);
  EXPECT_LT(sum / rgb.size(), 6.0);  // JPEG at quality 90
}

// With auto exposure off the picture follows exposure x gain (10 is the auto-exposed picture),
// in eighth stops between 1/16 and 4; with it on, manual values change nothing.
TEST(DeviceModelFrame, ManualExposureScalesTheColourPicture) {
  struct Case {
    bool aec;
    float exposure, gain;
    double brightness;
  };
  // Expected brightness is exposure x gain / 10, rounded to an eighth of a stop and clamped. For
  // 12 x 1 the ratio 1.2 is 0.263 stops, which rounds to 2/8 and gives 2^0.25, about 1.19. The
  // zero exposure must end at the lower limit 1/16.
  const Case cases[] = {
      {true, 2.5f, 1, 1.0},    {false, 10, 1, 1.0},
      {false, 2.5f, 1, 0.25},  {false, 5, 4, 2.0},
      {false, 1000, 64, 4.0},  {false, 0.001f, 1, 1.0 / 16},
      {false, 0, 1, 1.0 / 16}, {false, 12, 1, std::exp2(0.25)},
  };
  auto meanColour = [](DeviceModel& m) {
    const auto f = m.nextCompositeFrame();
    const auto p = ParseCompositeFrame(f);
    std::vector<uint8_t> rgb(640 * 360 * 3);
    tjhandle tj = tjInitDecompress();
    const int rc = tjDecompress2(tj, f.data() + p.colour->payload, p.colour->length - 4, rgb.data(), 640, 0,
                                 360, TJPF_RGB, 0);
    tjDestroy(tj);
    // EXPECT is needed here: the ASSERT macros return without a value, which a lambda returning
    // double does not allow.
    EXPECT_EQ(rc, 0);
    double sum = 0;
    for (uint8_t v : rgb) sum += v;
    return sum / static_cast<double>(rgb.size());
  };
  DeviceModel reference;
  EXPECT_EQ(reference.rgbBrightness(), 1.0);
  const double autoMean = meanColour(reference);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.exposure) + " x " + std::to_string(c.gain) + (c.aec ? ", auto" : ""));
    DeviceModel m;
    ASSERT_GT(hidSet(m, 21, {3, 2, static_cast<uint8_t>(c.aec ? 0 : 1)}), 0);
    EXPECT_EQ(m.rgbBrightness(), 1.0);  // no manual exposure yet
    // Two leading bytes, then exposure at offset 2 and gain at offset 6, both as four-byte floats
    // copied in host byte order.
    std::vector<uint8_t> v{3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(v.data() + 2, &c.exposure, 4);
    std::memcpy(v.data() + 6, &c.gain, 4);
    ASSERT_GT(hidSet(m, 21, v), 0);
    EXPECT_DOUBLE_EQ(m.rgbBrightness(), c.brightness);
    // Darker pictures scale; brighter ones saturate, so only their direction is certain.
    const double mean = meanColour(m);
    if (c.brightness <= 1.0) {
      // The allowance has a fixed part for rounding and JPEG loss and a part relative to the
      // reference: a mean of 100 allows 3.5 either way.
      EXPECT_NEAR(mean, autoMean * c.brightness, 1.5 + 0.02 * autoMean);
    } else {
      EXPECT_GT(mean, autoMean * 1.1);
    }
  }
}

TEST(DeviceModelFrame, MotionMovesTheSphereStillSceneDoesNot) {
  DeviceModel m;
  // Cuts out the ToF payload alone, since the trailer counter differs between frames even when the
  // scene stands still.
  auto tofOf = [](const std::vector<uint8_t>& f) {
    return std::vector<uint8_t>(f.begin() + 5, f.begin() + 5 + 921600);
  };
  const auto still1 = tofOf(m.nextCompositeFrame());
  const auto still2 = tofOf(m.nextCompositeFrame());
  EXPECT_EQ(still1, still2);
  m.setMotionEnabled(true);
  // Frames 2, 3 show phase 1; frame 8 phase 4 (a quarter turn: sphere 120 mm to the side).
  std::vector<std::vector<uint8_t>> tofs;
  // Frames 0 and 1 were the still ones, so tofs[0] is frame 2 and tofs.back() is frame 8.
  for (int k = 2; k <= 8; ++k) tofs.push_back(tofOf(m.nextCompositeFrame()));
  EXPECT_EQ(tofs[0], tofs[1]);
  EXPECT_NE(tofs[0], still1);
  EXPECT_NE(tofs.back(), tofs[0]);
  const auto p8 = SyntheticScene::Shared(m.calibration(), 4);
  EXPECT_NEAR(p8->sphereCentre()[0], 420.0, 1e-9);
  std::vector<uint16_t> depth, ir;
  decodePlanes(tofs.back().data(), &depth, &ir);
  EXPECT_EQ(ir, p8->irImage());
}

TEST(DeviceModelFrame, CalibrationChangeRerendersTheScene) {
  DeviceModel m;
  const auto before = m.scene();
  Calibration c = Calibration::Default();
  // Entries 0 and 4 are the two focal lengths, so this narrows the depth view and the old
  // rendering no longer fits.
  c.depthIntrinsic[0] *= 1.2;
  c.depthIntrinsic[4] *= 1.2;
  m.setCalibration(c);
  const auto after = m.scene();
  EXPECT_NE(before, after);
  EXPECT_EQ(after->calibration().depthIntrinsic[0], c.depthIntrinsic[0]);
}

}  // namespace
}  // namespace tarnel::virt
