// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the calibration-driven set-up: parameter records, preprocessing, registration and filter ranges.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ProtocolRig.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"

namespace tarnel::test {
namespace {

// Calibration with easy numbers: depth K (fx 500, cx 240, fy 510, cy 320),
// colour K (fx 1200, cx 540, fy 1200, cy 960), distortion 0.1 .. 0.8.
virt::Calibration easyCalibration() {
  // Keeps the default rotation and translation and replaces only the intrinsics and distortion, so
  // expected values can be worked out by hand while the extrinsics stay realistic.
  virt::Calibration c = virt::Calibration::Default();
  c.depthIntrinsic = {500, 0, 240, 0, 510, 320, 0, 0, 1};
  c.rgbIntrinsic = {1200, 0, 540, 0, 1200, 960, 0, 0, 1};
  for (int i = 0; i < 8; ++i) {
    // Each coefficient differs, so a swapped order shows up: element 4 is 0.1 * 5 = 0.5 for depth
    // and -0.01 * 5 = -0.05 for colour.
    c.depthDistortion[i] = 0.1 * (i + 1);
    c.rgbDistortion[i] = -0.01 * (i + 1);
  }
  // Has to follow the new camera matrices, because a fundamental matrix depends on both of them.
  c.deriveEpipolar();
  return c;
}

// Every test starts with a new rig that holds the easy calibration but is not prepared. Tests
// record their settings first and then call rig.prepare(), which reads the calibration and runs
// the set-up.
class CalibrationSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The call record is reached through a free function rather than the rig, so counts left by an
    // earlier test would otherwise break the exact counts checked here.
    resetPreprocCalls();
    ASSERT_TRUE(rig.connected);
    rig.model().setCalibration(easyCalibration());
    filters = installRecordingFilters(rig.engine);
  }
  UVCPreview& e() { return *rig.engine; }
  ProtocolRig rig{Transport::V4l2};
  RecordingFilters* filters = nullptr;
};

// Data type 6 takes 60 off the depth cy (320 becomes 260) in the parameter record and in the
// mapper. The preprocessing record and the reader's own copy stay at 320.
TEST_F(CalibrationSetupTest, DataTypeSixLowersDepthCyButNotThePreprocessingRecord) {
  e().settings().recordDataType(6);
  ASSERT_EQ(rig.prepare(), 0);
  const CameraParameters& p = e().cameraParameters();
  EXPECT_EQ(p.fx, 500);
  EXPECT_EQ(p.fy, 510);
  EXPECT_EQ(p.cx, 240);
  EXPECT_EQ(p.cy, 260);
  // k1 k2 p1 p2 k3 on the wire order; the record holds k1 k2 k3 p1 p2.
  EXPECT_DOUBLE_EQ(p.k1, 0.1);
  EXPECT_DOUBLE_EQ(p.k2, 0.2);
  EXPECT_DOUBLE_EQ(p.k3, 0.5);
  EXPECT_DOUBLE_EQ(p.p1, 0.3);
  EXPECT_DOUBLE_EQ(p.p2, 0.4);
  ASSERT_NE(e().coordinateMapper(), nullptr);
  EXPECT_EQ(e().coordinateMapper()->depth_cy_, 260);
  ASSERT_EQ(preprocCalls().init, 1);
  // Index 5 is cy, the last element of the second row of a row-major 3x3 matrix.
  EXPECT_EQ(preprocCalls().record.values[5], 320);  // as read
  EXPECT_EQ(e().calibrationReader().calibration().depthIntrinsic[5], 320);
}

TEST_F(CalibrationSetupTest, PreprocessingRecordAndOneTimeSetUp) {
  // Starts at 1 so that the 0 seen by the preprocessing proves the firmware read changed it in
  // time.
  e().deviceInfo().setOldSensorFlag(1);
  e().settings().recordDepthRange(2);
  ASSERT_EQ(rig.prepare(), 0);
  const PreprocCalls& c = preprocCalls();
  ASSERT_EQ(c.init, 1);
  // GetFWVer of the default firmware ("..._a10") cleared the flag before the set-up.
  EXPECT_EQ(c.oldSensor, 0);
  const virt::Calibration cal = easyCalibration();
  std::vector<double> want;
  for (const auto* a : {&cal.depthIntrinsic}) want.insert(want.end(), a->begin(), a->end());
  want.insert(want.end(), cal.depthDistortion.begin(), cal.depthDistortion.end());
  want.insert(want.end(), cal.rgbIntrinsic.begin(), cal.rgbIntrinsic.end());
  want.insert(want.end(), cal.rgbDistortion.begin(), cal.rgbDistortion.end());
  want.insert(want.end(), cal.rotation.begin(), cal.rotation.end());
  want.insert(want.end(), cal.translation.begin(), cal.translation.end());
  want.insert(want.end(), cal.essential.begin(), cal.essential.end());
  want.insert(want.end(), cal.fundamental.begin(), cal.fundamental.end());
  // 9 + 8 + 9 + 8 for the two cameras, then 9 + 3 + 9 + 9 for rotation, translation, essential and
  // fundamental: 64 doubles.
  ASSERT_EQ(want.size(), 64u);
  // A byte comparison, so any rounding, scaling or reordering on the way to the record fails the
  // test.
  EXPECT_EQ(0, std::memcmp(c.record.values, want.data(), sizeof c.record.values));
  // Range 2 of group 0: its rangeMax less 2.
  ASSERT_EQ(c.measuringRange.size(), 1u);
  EXPECT_EQ(c.measuringRange[0],
            std::vector<int>({2, virt::MeasuringRangeRecord::Default(0).rangeMax[2] - 2, 0}));
  EXPECT_EQ(c.timeFilter, std::vector<bool>({false}));
  EXPECT_EQ(c.undistortion, std::vector<bool>({false}));
}

TEST_F(CalibrationSetupTest, NoPreprocessingRangeOutsideGroupZero) {
  // Three entries per group put range 3 at the start of group 1. The preprocessing then gets no
  // measuring range, yet the mapper still receives mode 3.
  e().settings().recordDepthRange(3);
  ASSERT_EQ(rig.prepare(), 0);
  EXPECT_EQ(preprocCalls().init, 1);
  EXPECT_TRUE(preprocCalls().measuringRange.empty());
  EXPECT_EQ(e().coordinateMapper()->mode_, 3);
}

TEST_F(CalibrationSetupTest, ColourIntrinsicPerResolutionAndOrientation) {
  ASSERT_EQ(rig.prepare(), 0);
  struct Row {
    int resolution;
    int orientation;
    double fx, fy, cx, cy;
  };
  // Resolution 1 scales by 2/3 and 3 by 1/3. Resolution 2 scales by 1/3, takes 80 off the centre
  // along the long side, then scales by 4/3: portrait cy is (320 - 80) * 4/3 = 320, landscape cx
  // is (180 - 80) * 4/3 = 133.33. The unknown value 9 leaves the matrix as read.
  const Row rows[] = {
      {0, 1, 1200, 1200, 540, 960},
      {1, 1, 1200.0 * 2 / 3, 1200.0 * 2 / 3, 540.0 * 2 / 3, 960.0 * 2 / 3},
      {2, 1, 1200.0 / 3 * 4 / 3, 1200.0 / 3 * 4 / 3, 540.0 / 3 * 4 / 3, (960.0 / 3 - 80) * 4 / 3},
      {2, 0, 1200.0 / 3 * 4 / 3, 1200.0 / 3 * 4 / 3, (540.0 / 3 - 80) * 4 / 3, 960.0 / 3 * 4 / 3},
      {3, 1, 400, 400, 180, 320},
      {9, 1, 1200, 1200, 540, 960},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "resolution " << r.resolution << " orientation " << r.orientation);
    e().settings().recordRgbResolution(r.resolution);
    e().setRgbOrientation(r.orientation);
    double k[9];
    EXPECT_EQ(e().GetRgbCameraIntrinsicInternal(k), 1);
    EXPECT_DOUBLE_EQ(k[0], r.fx);
    EXPECT_DOUBLE_EQ(k[4], r.fy);
    EXPECT_DOUBLE_EQ(k[2], r.cx);
    EXPECT_DOUBLE_EQ(k[5], r.cy);
    // Rebuilds the colour record from the resolution and orientation just set; without it the
    // checks below would see the previous row's values.
    e().initDistortionAndMapper();
    EXPECT_DOUBLE_EQ(e().rgbCameraParameters().fx, r.fx);
    EXPECT_DOUBLE_EQ(e().rgbCameraParameters().cx, r.cx);
    EXPECT_DOUBLE_EQ(e().rgbCameraParameters().cy, r.cy);
    EXPECT_DOUBLE_EQ(e().rgbCameraParameters().k3, -0.05);
  }
}

TEST_F(CalibrationSetupTest, PortraitResolutionTwoGivesTheDocumentedNumbers) {
  e().settings().recordRgbResolution(2);
  ASSERT_EQ(rig.prepare(), 0);  // product 0x0103: portrait, colour output 480x640
  RgbCameraParameters p{};
  rig.camera.getRgbCameraParameter(&p);
  EXPECT_NEAR(p.fx, 533.3333333, 1e-6);
  EXPECT_NEAR(p.fy, 533.3333333, 1e-6);
  // 540 / 3 * 4/3 = 240 and (960 / 3 - 80) * 4/3 = 320, which is the exact middle of the 480x640
  // output.
  EXPECT_DOUBLE_EQ(p.cx, 240);
  EXPECT_DOUBLE_EQ(p.cy, 320);
  // Colour output 480x640: the registration takes it at scale 1.
  EXPECT_DOUBLE_EQ(e().coordinateMapper()->rgb_fx_, p.fx);
  EXPECT_DOUBLE_EQ(e().coordinateMapper()->rgb_cy_, 320);
}

TEST_F(CalibrationSetupTest, ColourScaleFollowsTheLongerOutputSide) {
  ASSERT_EQ(rig.prepare(), 0);
  struct Row {
    uint16_t w, h;
    double scale;
  };
  // The longer side is brought to 640: 1920 * 1/3 and 1280 * 1/2. A side of 800 is not a known
  // size and falls back to 0.25 with a log line.
  const Row rows[] = {{480, 640, 1.0}, {1080, 1920, 1.0 / 3}, {720, 1280, 0.5}, {640, 800, 0.25}};
  // Resolution 0 keeps the record at fx 1200, so any change in the mapper's values comes from the
  // output size alone.
  e().settings().recordRgbResolution(0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.h);
    e().setRgbOutputSize(static_cast<uint16_t>(r.w), static_cast<uint16_t>(r.h));
    // A new capture for each row, so the message logged for 800 cannot be found while another row
    // is checked.
    LogCapture cap;
    e().initDistortionAndMapper();
    EXPECT_DOUBLE_EQ(e().coordinateMapper()->rgb_fx_, 1200 * r.scale);
    EXPECT_DOUBLE_EQ(e().coordinateMapper()->rgb_cx_, 540 * r.scale);
    EXPECT_DOUBLE_EQ(e().rgbCameraParameters().fx, 1200);  // the record is not scaled
    EXPECT_EQ(cap.contains("GetRGBRation w:800 is invalid."), r.h == 800);
  }
  EXPECT_DOUBLE_EQ(UVCPreview::GetRGBRation(640), 1.0);
  EXPECT_DOUBLE_EQ(UVCPreview::GetRGBRation(1280), 0.5);
  EXPECT_DOUBLE_EQ(UVCPreview::GetRGBRation(1920), 1.0 / 3);
  EXPECT_DOUBLE_EQ(UVCPreview::GetRGBRation(0), 0.25);
  EXPECT_EQ(dDepthRation, 1.0);
  EXPECT_DOUBLE_EQ(e().coordinateMapper()->depth_fx_, 500);
}

TEST_F(CalibrationSetupTest, SecondCallLeavesPreprocessingAndRangesUntouched) {
  ASSERT_EQ(rig.prepare(), 0);
  const CoordinateMapper* mapper = e().coordinateMapper();
  ASSERT_NE(mapper, nullptr);
  // A copy, not a reference, so that it still holds the old values if the mapper's ranges are
  // rewritten.
  const MeasuringRange_ before = mapper->ranges_[0];
  ASSERT_EQ(filters->ranges.size(), 3u);
  // New device records and a resolution change while streaming.
  {
    // Had the ranges been handed on again, 999 would reach the mapper as 997 and the comparison
    // with the earlier copy would fail.
    MeasuringRange r = e().calibrationReader().measuringRange(0);
    r.depthMax[0] = 999;
    e().calibrationReader().setMeasuringRange(0, r);
  }
  e().settings().recordRgbResolution(0);
  EXPECT_EQ(e().setRgbResolution(1), 0);
  EXPECT_EQ(e().coordinateMapper(), mapper);  // the same object, re-initialised
  EXPECT_EQ(preprocCalls().init, 1);
  EXPECT_EQ(preprocCalls().measuringRange.size(), 1u);
  EXPECT_EQ(preprocCalls().timeFilter.size(), 1u);
  EXPECT_EQ(filters->ranges.size(), 3u);
  EXPECT_EQ(mapper->ranges_[0].depthMax[0], before.depthMax[0]);
  // 1200 * 2/3 = 800 goes into the record, and the output scale halves it to 400 for the mapper
  // only.
  EXPECT_DOUBLE_EQ(mapper->rgb_fx_, 1200.0 * 2 / 3 * 0.5);  // 720x1280 output, scale 1/2
  EXPECT_DOUBLE_EQ(e().rgbCameraParameters().fx, 1200.0 * 2 / 3);
}

TEST_F(CalibrationSetupTest, FilterSideRangesAreDepthMaxLessTwoInSixteenBits) {
  // No preparation: the records as the engine holds them, one depthMax 0.
  e().calibrationReader().setMeasuringRange(
      0, MeasuringRange{0, {3600, 5075, 7500}, {3200, 4400, 6800}, {150, 200, 300}});
  // The first depthMax is 0, the case where subtracting 2 wraps round in sixteen bits.
  e().calibrationReader().setMeasuringRange(
      1, MeasuringRange{1, {0, 6662, 8328}, {4800, 5600, 7500}, {200, 250, 300}});
  e().calibrationReader().setMeasuringRange(
      2, MeasuringRange{2, {11508, 13324, 16656}, {9600, 11200, 15000}, {300, 400, 500}});
  e().settings().recordDepthRange(4);
  e().initDistortionAndMapper();
  ASSERT_NE(e().coordinateMapper(), nullptr);
  const CalibrationReader& reads = e().calibrationReader();
  const MeasuringRange* device[3] = {&reads.measuringRange(0), &reads.measuringRange(1),
                                     &reads.measuringRange(2)};
  ASSERT_EQ(filters->ranges.size(), 3u);
  for (unsigned g = 0; g < 3; ++g) {
    SCOPED_TRACE(g);
    EXPECT_EQ(filters->ranges[g].group, g);
    const MeasuringRange_& f = filters->ranges[g].range;
    const MeasuringRange_& m = e().coordinateMapper()->ranges_[g];
    EXPECT_EQ(f.mode, g);
    for (int i = 0; i < 3; ++i) {
      // 3600 becomes 3598, while 0 - 2 wraps to 65534 in uint16_t. The filters and the mapper must
      // get the same result; rangeMax and rangeMin are passed on unchanged.
      const uint16_t want = device[g]->depthMax[i] == 0 ? 65534 : device[g]->depthMax[i] - 2;
      EXPECT_EQ(f.depthMax[i], want);
      EXPECT_EQ(m.depthMax[i], want);
      EXPECT_EQ(f.rangeMax[i], unpacked(device[g]->rangeMax[i]));
      EXPECT_EQ(f.rangeMin[i], unpacked(device[g]->rangeMin[i]));
      EXPECT_EQ(m.rangeMax[i], unpacked(device[g]->rangeMax[i]));
    }
  }
  EXPECT_EQ(e().coordinateMapper()->mode_, 4);
  // Missing calibration passes through as zeros.
  EXPECT_EQ(e().cameraParameters().fx, 0);
}

// A re-initialisation waits for a mapping call in progress (the mapping
// stage holds mMapperMutex around each call).
TEST_F(CalibrationSetupTest, ReinitialisationWaitsForTheMapperLock) {
  ASSERT_EQ(rig.prepare(), 0);
  CoordinateMapper* mapper = e().coordinateMapper();
  std::atomic<bool> done{false};
  // Declared outside the locked block so that it can be joined after the lock is released. Joining
  // inside would deadlock, as the thread waits for that same mutex.
  std::thread changer;
  {
    std::lock_guard<std::mutex> lock(e().mapperMutex());  // "a mapping call"
    // A value no set-up would produce, so an early re-initialisation is visible as a change.
    mapper->rgb_fx_ = -1;
    changer = std::thread([&] {
      e().initDistortionAndMapper();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(mapper->rgb_fx_, -1);  // untouched while the call runs
  }
  changer.join();
  EXPECT_TRUE(done.load());
  // 1200 / 3 * 4/3 = 533.33 at output scale 1: the blocked call did its work once the lock was
  // free.
  EXPECT_DOUBLE_EQ(mapper->rgb_fx_, 1200.0 / 3 * 4 / 3);
}

}  // namespace
}  // namespace tarnel::test
