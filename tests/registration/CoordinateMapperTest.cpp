// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the CoordinateMapper set-up: bounds, calibration checks, projection, table and homography fit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SyntheticScene.h"
#include "registration/CoordinateMapper.h"

namespace tarnel {
namespace {

using test::Calibration;
using test::identityCalibration;
using test::install;
using test::sensorCalibration;

struct Bounds {
  int min, max;
};

// Runs `f`, expecting an OpenCV assertion failure with exactly `message`.
template <class F>
void expectAssertion(F&& f, const std::string& message) {
  // The three expectations in the handler work only if `f` throws cv::Exception. A normal return
  // is recorded as a non-fatal failure, and an exception of another type leaves this helper and is
  // reported by the test framework.
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.code, -215);
    // `err` holds the text of the asserted condition, so the callers pin the wording of each
    // check. Renaming a parameter or reordering a condition in the mapper means changing the
    // expected strings here too.
    EXPECT_EQ(e.err, message);
  }
}

// The constructor's bounds do not come from its range groups. The mode is already 0, but the
// bounds are 250 to 1450 and the ratio is 0.05, while an explicit setMode(0) gives 1 to 2108 and
// 0.1.
TEST(CoordinateMapperDefaults, NewMapperHoldsInitialState) {
  CoordinateMapper m;
  EXPECT_EQ(m.min_depth_, 250);
  EXPECT_EQ(m.max_depth_, 1450);
  EXPECT_FLOAT_EQ(m.occlusion_ratio_, 0.05f);
  EXPECT_EQ(m.mode_, 0);
  EXPECT_EQ(m.sample_step_, 20);
  EXPECT_EQ(m.depth_orientation_, 0);
  // Nothing is waiting to be rebuilt before a calibration exists. initCoordinateMapper is what
  // raises this flag.
  EXPECT_FALSE(m.table_stale_);
  EXPECT_FALSE(m.homography_valid_);
  // The matrix is allocated as 3 x 3 doubles from the start, although its contents count for
  // nothing until `homography_valid_` is set.
  EXPECT_EQ(m.homography_.rows, 3);
  EXPECT_EQ(m.homography_.cols, 3);
  EXPECT_EQ(m.homography_.type(), CV_64FC1);
  EXPECT_TRUE(m.depth_intrinsic_.empty());
  EXPECT_TRUE(m.register_table_.empty());
  EXPECT_TRUE(m.zbuffer_.empty());
  EXPECT_TRUE(m.rgb_coords_.empty());
  // The mapper's own groups: group 0 near tops out at 2108.
  const uint16_t depthMax[3][3] = {{2108, 3175, 5075}, {5754, 6662, 8328}, {11508, 13324, 16656}};
  const uint16_t rangeMax[3][3] = {{1450, 3000, 4400}, {4800, 5600, 7500}, {9600, 11200, 15000}};
  for (int g = 0; g < 3; ++g)
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(m.ranges_[g].depthMax[r], depthMax[g][r]) << g << "," << r;
      EXPECT_EQ(m.ranges_[g].rangeMax[r], rangeMax[g][r]) << g << "," << r;
      EXPECT_EQ(m.ranges_[g].rangeMin[r], 1) << g << "," << r;
    }
}

// One row of the setMode table: the mode number, the depth bounds it must select and the occlusion
// ratio that goes with it.
struct ModeCase {
  int mode;
  Bounds expect;
  float ratio;
};

class SetModeDefaults : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SetModeDefaults, BoundsFromDefaultGroups) {
  const ModeCase c = GetParam();
  CoordinateMapper m;
  install(m, identityCalibration(640, 480), 0);
  // A value other than the default shows that setMode puts the sampling step back to 20 and does
  // not merely leave it alone.
  m.sample_step_ = 3;
  m.setMode(static_cast<CameraMode>(c.mode));
  EXPECT_EQ(m.min_depth_, c.expect.min);
  // The upper bound is taken from `depthMax`, not from `rangeMax`: mode 0 gives 2108, where
  // `rangeMax` holds 1450.
  EXPECT_EQ(m.max_depth_, c.expect.max);
  EXPECT_FLOAT_EQ(m.occlusion_ratio_, c.ratio);
  EXPECT_EQ(m.mode_, c.mode);
  EXPECT_EQ(m.sample_step_, 20);
}

// The modes run through the groups three at a time: group mode / 3, entry mode % 3. Mode 4 is
// group 1, entry 1, which is 6662, and mode 8 is group 2, entry 2, which is 16656. Mode 0 alone
// among these has the wider ratio of 0.1.
INSTANTIATE_TEST_SUITE_P(Modes, SetModeDefaults,
                         ::testing::Values(ModeCase{0, {1, 2108}, 0.1f}, ModeCase{1, {1, 3175}, 0.05f},
                                           ModeCase{2, {1, 5075}, 0.05f}, ModeCase{4, {1, 6662}, 0.05f},
                                           ModeCase{6, {1, 11508}, 0.05f}, ModeCase{8, {1, 16656}, 0.05f}));

TEST(CoordinateMapperModes, OutOfRangeModesChangeNothing) {
  for (int mode : {9, 10, -1, 1000}) {
    CoordinateMapper m;
    // Starting from mode 4 gives the mapper bounds that differ from the constructor's, so a
    // refused mode that reset the state would show up as well as one that was applied.
    m.setMode(CAMERA_MODE_1_MID);
    m.setMode(static_cast<CameraMode>(mode));
    EXPECT_EQ(m.mode_, 4) << mode;
    EXPECT_EQ(m.min_depth_, 1) << mode;
    EXPECT_EQ(m.max_depth_, 6662) << mode;
    EXPECT_FLOAT_EQ(m.occlusion_ratio_, 0.05f) << mode;
  }
}

TEST(CoordinateMapperModes, HandedInGroupHasLowerBoundZero) {
  CoordinateMapper m;
  install(m, identityCalibration(640, 480), 0);
  // The initialiser order is mode, `depthMax`, `rangeMax`, `rangeMin`. The lower bounds 200, 300
  // and 400 are nonzero so that their replacement by zero can be seen.
  MeasuringRange_ group0{0, {2000, 3100, 5000}, {1400, 2900, 4300}, {200, 300, 400}};
  m.SetMeasuringRange(0, group0);
  EXPECT_EQ(m.min_depth_, 250) << "bounds change only at the next setMode";
  m.setMode(CAMERA_MODE_0_MID);
  // Entry 1 was handed in with a lower bound of 300, but the mapper stores zero for all three
  // lower bounds of the group, so mode 1 starts at 0. The upper bound 3100 is kept as given.
  EXPECT_EQ(m.min_depth_, 0);
  EXPECT_EQ(m.max_depth_, 3100);
  EXPECT_EQ(m.ranges_[0].rangeMax[1], 2900);
  EXPECT_EQ(group0.rangeMin[1], 300) << "the caller's record is not modified";
}

TEST(CoordinateMapperModes, SetMeasuringRangeGroups) {
  struct Case {
    int group;
    int changedGroup;  // -1: none
  };
  // Groups 0 to 2 are stored under their own index, and an index of 3 or more is ignored without
  // an error. The record's mode stays 2 whichever group receives it, so the index argument alone
  // picks the group.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, -1}, Case{255, -1}}) {
    CoordinateMapper m;
    MeasuringRange_ r{2, {100, 200, 300}, {90, 190, 290}, {5, 6, 7}};
    m.SetMeasuringRange(static_cast<unsigned char>(c.group), r);
    for (int g = 0; g < 3; ++g) {
      if (g == c.changedGroup) {
        EXPECT_EQ(m.ranges_[g].depthMax[2], 300) << c.group;
        EXPECT_EQ(m.ranges_[g].mode, 2) << c.group;
        EXPECT_EQ(m.ranges_[g].rangeMin[0] + m.ranges_[g].rangeMin[1] + m.ranges_[g].rangeMin[2], 0)
            << c.group;
      } else {
        // No built-in group has 300 as its last `depthMax`, so this value betrays a write to the
        // wrong group.
        EXPECT_NE(m.ranges_[g].depthMax[2], 300) << c.group << " group " << g;
        EXPECT_EQ(m.ranges_[g].rangeMin[0], 1) << c.group << " group " << g;
      }
    }
    EXPECT_EQ(m.min_depth_, 250);
    EXPECT_EQ(m.max_depth_, 1450);
  }
  CoordinateMapper one;
  MeasuringRange_ r{0, {111, 222, 333}, {1, 2, 3}, {9, 9, 9}};
  // The overload without an index puts this record, whose mode is 0, into group 0 and clears its
  // lower bounds in the same way. Group 1 still has its built-in 5754.
  one.SetMeasuringRange(r);
  EXPECT_EQ(one.ranges_[0].depthMax[0], 111);
  EXPECT_EQ(one.ranges_[0].rangeMin[2], 0);
  EXPECT_EQ(one.ranges_[1].depthMax[0], 5754);
}

TEST(CoordinateMapperModes, SetRangeValue) {
  struct Case {
    int mode, lower, upper;
    Bounds expect;
    int expectMode;
    int group, index;  // range entry written, group -1 for none
  };
  // Mode 9 is accepted here although setMode refuses it: it sets the active bounds and the mode
  // but has no range entry to write. Modes 10 and -1 change nothing. In the truncated case 70000
  // becomes 4464 and 65541 becomes 5, so a lower bound above the upper one is stored as it is.
  const Case cases[] = {
      {9, 100, 900, {100, 900}, 9, -1, 0},
      {4, 100, 900, {100, 900}, 4, 1, 1},
      {0, 300, 1200, {300, 1200}, 0, 0, 0},
      {8, 70000, 65536 + 5, {70000 & 0xFFFF, 5}, 8, 2, 2},  // truncated to 16 bits
      {10, 100, 900, {250, 1450}, 0, -1, 0},
      {-1, 100, 900, {250, 1450}, 0, -1, 0},
  };
  for (const Case& c : cases) {
    CoordinateMapper m;
    // The ratio and the step get unusual values because SetRangeValue, unlike setMode, must leave
    // both alone.
    m.occlusion_ratio_ = 0.3f;
    m.sample_step_ = 7;
    m.SetRangeValue(static_cast<CameraMode>(c.mode), c.lower, c.upper);
    // The bounds take effect within the call, whereas SetMeasuringRange only stores them for a
    // later setMode.
    EXPECT_EQ(m.min_depth_, c.expect.min) << c.mode;
    EXPECT_EQ(m.max_depth_, c.expect.max) << c.mode;
    EXPECT_EQ(m.mode_, c.expectMode) << c.mode;
    EXPECT_FLOAT_EQ(m.occlusion_ratio_, 0.3f) << c.mode;
    EXPECT_EQ(m.sample_step_, 7) << c.mode;
    // An untouched mapper supplies the expected value of every entry that should not have been
    // written.
    const CoordinateMapper fresh;
    for (int g = 0; g < 3; ++g)
      for (int r = 0; r < 3; ++r) {
        const bool written = g == c.group && r == c.index;
        // The upper value goes to `depthMax` and the lower one to `rangeMin`, the two fields
        // setMode reads, so a later setMode with the same mode selects these bounds again.
        EXPECT_EQ(m.ranges_[g].depthMax[r], written ? c.expect.max : fresh.ranges_[g].depthMax[r]) << c.mode;
        EXPECT_EQ(m.ranges_[g].rangeMin[r], written ? c.expect.min : fresh.ranges_[g].rangeMin[r]) << c.mode;
      }
  }
}

TEST(CoordinateMapperInit, InstallsCalibrationAndResets) {
  CoordinateMapper m;
  // The mapper is moved away from its initial state first, so that the values expected below can
  // only come from the reset during installation.
  m.setMode(CAMERA_MODE_1_MID);
  m.SetRangeValue(CAMERA_MODE_2_FAR, 10, 20);
  m.homography_valid_ = true;
  Calibration c = sensorCalibration(true, 360, 640);
  install(m, c, 1);
  EXPECT_EQ(m.min_depth_, 250);
  EXPECT_EQ(m.max_depth_, 1450);
  EXPECT_EQ(m.mode_, 0);
  EXPECT_EQ(m.sample_step_, 20);
  EXPECT_FLOAT_EQ(m.occlusion_ratio_, 0.05f);
  EXPECT_TRUE(m.table_stale_);
  EXPECT_FALSE(m.homography_valid_);
  EXPECT_EQ(m.depth_orientation_, 1);
  // Mode 8 is group 2, entry 2, so the 20 written by SetRangeValue above survives the new
  // calibration, while the active bounds return to 250 and 1450.
  EXPECT_EQ(m.ranges_[2].depthMax[2], 20) << "range groups are not touched";
  EXPECT_EQ(m.depth_fx_, c.depthK.at<double>(0, 0));
  EXPECT_EQ(m.depth_fy_, c.depthK.at<double>(1, 1));
  EXPECT_EQ(m.depth_cx_, c.depthK.at<double>(0, 2));
  EXPECT_EQ(m.depth_cy_, c.depthK.at<double>(1, 2));
  EXPECT_EQ(m.depth_inv_fx_, 1.0 / c.depthK.at<double>(0, 0));
  EXPECT_EQ(m.depth_inv_fy_, 1.0 / c.depthK.at<double>(1, 1));
  EXPECT_EQ(m.rgb_fx_, c.rgbK.at<double>(0, 0));
  EXPECT_EQ(m.rgb_cy_, c.rgbK.at<double>(1, 2));
  // The rotation is flattened row by row: `rot_[5]` is row 1, column 2.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.rot_[i], c.R.at<double>(i / 3, i % 3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.trans_[i], c.t.at<double>(i, 0));
  // The shifts are the translation already multiplied by the colour focal length, so dividing one
  // by a depth gives an offset in pixels.
  EXPECT_EQ(m.shift_x_, c.t.at<double>(0) * m.rgb_fx_);
  EXPECT_EQ(m.shift_y_, c.t.at<double>(1) * m.rgb_fy_);
  EXPECT_EQ(m.rgb_distortCoeff_.total(), 5u);
  // Deep copies: changing the caller's matrices afterwards changes nothing.
  c.depthK.at<double>(0, 0) = 1.0;
  c.t.at<double>(0) = 99.0;
  EXPECT_NE(m.depth_intrinsic_.at<double>(0, 0), 1.0);
  EXPECT_NE(m.translation_.at<double>(0), 99.0);
}

TEST(CoordinateMapperInit, HomographyReallocatedOnlyWhenNot3x3) {
  CoordinateMapper m;
  // The address of the first element identifies the buffer. If it is unchanged after installation,
  // the 3 x 3 matrix was reused and not allocated again.
  const double* kept = m.homography_.ptr<double>();
  install(m, identityCalibration(640, 480), 0);
  EXPECT_EQ(m.homography_.ptr<double>(), kept);
  m.homography_ = cv::Mat();
  install(m, identityCalibration(640, 480), 0);
  EXPECT_EQ(m.homography_.rows, 3);
  EXPECT_EQ(m.homography_.cols, 3);
  EXPECT_EQ(m.homography_.type(), CV_64FC1);
}

// One argument broken at a time, every earlier one valid; the checks run in
// argument order and nothing changes on failure.
TEST(CoordinateMapperInit, RefusesBadMatricesInOrder) {
  struct Case {
    int argument;
    cv::Mat bad;
    const char* message;
  };
  const Case cases[] = {
      {0, cv::Mat::eye(3, 3, CV_32FC1),
       "depth_intrinsic.type() == CV_64FC1 && depth_intrinsic.rows == 3 && depth_intrinsic.cols == 3"},
      {1, cv::Mat::zeros(1, 4, CV_64FC1),
       "depth_distortCoeff.type() == CV_64FC1 && (depth_distortCoeff.total() == 5 || "
       "depth_distortCoeff.total() == 8)"},
      {2, cv::Mat::eye(3, 4, CV_64FC1),
       "rgb_intrinsic.type() == CV_64FC1 && rgb_intrinsic.rows == 3 && rgb_intrinsic.cols == 3"},
      {3, cv::Mat::zeros(5, 1, CV_32FC1),
       "rgb_distortCoeff.type() == CV_64FC1 && (rgb_distortCoeff.total() == 5 || rgb_distortCoeff.total() == "
       "8)"},
      {4, cv::Mat(),
       "rotation_matrix.type() == CV_64FC1 && rotation_matrix.rows == 3 && rotation_matrix.cols == 3"},
      {5, cv::Mat::zeros(1, 3, CV_64FC1),
       "translation_matrix.type() == CV_64FC1 && translation_matrix.rows == 3 && translation_matrix.cols == "
       "1"},
      {6, cv::Mat::zeros(3, 3, CV_8UC1),
       "fundamental_matrix.type() == CV_64FC1 && fundamental_matrix.rows == 3 && fundamental_matrix.cols == "
       "3"},
  };
  for (const Case& c : cases) {
    CoordinateMapper m;
    const Calibration good = sensorCalibration(false, 640, 480);
    install(m, good, 0);
    // Mode 2 gives a state that a partial initialisation would disturb: an upper bound of 5075
    // instead of 1450. The stale flag is cleared next for the same reason, as a successful call
    // would raise it.
    m.setMode(CAMERA_MODE_0_FAR);
    m.table_stale_ = false;
    std::vector<cv::Mat> args = {good.depthK, good.depthDist, good.rgbK, good.rgbDist,
                                 good.R,      good.t,         good.F};
    args[c.argument] = c.bad;
    // A later bad argument must not mask the first failure.
    if (c.argument < 6) args[6] = cv::Mat();
    expectAssertion(
        [&] { m.initCoordinateMapper(args[0], args[1], args[2], args[3], args[4], args[5], args[6], 1); },
        c.message);
    // The first calibration has eight depth distortion coefficients. This and the checks below
    // show that all arguments are validated before any member is assigned, even when only the last
    // one is bad.
    EXPECT_EQ(m.depth_distortCoeff_.total(), 8u) << c.argument;
    EXPECT_EQ(m.depth_fx_, good.depthK.at<double>(0, 0)) << c.argument;
    EXPECT_EQ(m.max_depth_, 5075) << c.argument;
    EXPECT_EQ(m.mode_, 2) << c.argument;
    EXPECT_EQ(m.depth_orientation_, 0) << c.argument;
    EXPECT_FALSE(m.table_stale_) << c.argument;
  }
}

TEST(CoordinateMapperProjection, RefusedBeforeCalibration) {
  CoordinateMapper m;
  expectAssertion(
      [&] { m.depthCoordinate2RGB(1, 2, 1000); },
      "depth_intrinsic_.type() == CV_64FC1 && depth_intrinsic_.rows == 3 && depth_intrinsic_.cols == 3");
  install(m, identityCalibration(640, 480), 0);
  // Replacing the member directly, after a valid installation, shows that the projection checks
  // the stored matrices itself on each call. A 1 x 3 row is refused although it has three
  // elements.
  m.translation_ = cv::Mat::zeros(1, 3, CV_64FC1);
  expectAssertion([&] { m.depthCoordinate2RGB(1, 2, 1000); },
                  "translation_.type() == CV_64FC1 && translation_.rows == 3 && translation_.cols == 1");
}

TEST(CoordinateMapperProjection, IdentityPoseKeepsColumn) {
  CoordinateMapper m;
  install(m, identityCalibration(640, 480), 0);
  int rowBelow = 0;
  // With identical cameras and no offset, each pixel should map to itself at any depth. The 0.5
  // added to the column absorbs rounding error, but the row is truncated as it stands, so a
  // computed 6.9999999 becomes 6 and one row less is accepted.
  for (int d : {1, 250, 333, 999, 1000, 1449, 4097, 65535})
    for (int y = 0; y < 480; y += 7)
      for (int x = 0; x < 640; x += 5) {
        const cv::Point p = m.depthCoordinate2RGB(x, y, static_cast<unsigned short>(d));
        ASSERT_EQ(p.x, x) << x << "," << y << " d " << d;
        ASSERT_TRUE(p.y == y || p.y == y - 1) << x << "," << y << " d " << d << " row " << p.y;
        rowBelow += p.y != y;
      }
  // The count goes into the test report for information; no limit is asserted on it.
  RecordProperty("rows truncated one lower", rowBelow);
}

TEST(CoordinateMapperProjection, FollowsTranslationAndScale) {
  struct Case {
    double tx, ty, tz;
    int x, y, d;
    cv::Point expect;
  };
  // Depth camera fx = fy = 500, centre (320, 240); colour fx = fy = 250,
  // centre (160, 120). Pixel (x, y) at depth d is the point
  // X = (x - 320) d / 500, Y = (y - 240) d / 500, Z = d; its colour column is
  // 160 + 250 (X + tx) / (Z + tz) + 0.5 and its row 120 + 250 (Y + ty) / (Z + tz),
  // both truncated toward zero. The cases stay clear of integer boundaries.
  const Case cases[] = {
      {0, 0, 0, 320, 240, 1000, {160, 120}},     // 160.5, 120
      {20, 0, 0, 320, 240, 1000, {165, 120}},    // 5 columns of baseline
      {0, 41, 0, 320, 240, 500, {160, 140}},     // row 140.5: no rounding on rows
      {0, 0, 1000, 420, 240, 1000, {185, 120}},  // X = 200 at Z = 2000: 185.5
      {-7, 0, 0, 0, 11, 800, {-1, 5}},           // column -1.6875 truncates toward zero
  };
  for (const Case& c : cases) {
    Calibration cal = identityCalibration(640, 480);
    cal.rgbK = test::intrinsic(250, 250, 160, 120);
    cal.t = (cv::Mat_<double>(3, 1) << c.tx, c.ty, c.tz);
    CoordinateMapper m;
    install(m, cal, 0);
    EXPECT_EQ(m.depthCoordinate2RGB(c.x, c.y, static_cast<unsigned short>(c.d)), c.expect)
        << c.tx << " " << c.ty << " " << c.tz;
  }
}

TEST(CoordinateMapperProjection, ZeroDepthAndZeroFocalStayDefined) {
  CoordinateMapper m;
  Calibration cal = identityCalibration(640, 480);
  cal.depthK = cv::Mat::zeros(3, 3, CV_64FC1);
  install(m, cal, 0);
  // The inverse focal length is computed without a check for zero, so installation succeeds and
  // stores infinity.
  EXPECT_TRUE(std::isinf(m.depth_inv_fx_));
  const cv::Point p = m.depthCoordinate2RGB(3, 3, 0);  // 0 * inf: NaN
  // No particular pixel is expected, only one outside the 640 x 480 picture, which a caller's
  // bounds test will drop.
  EXPECT_FALSE(p.x >= 0 && p.x < 640 && p.y >= 0 && p.y < 480) << p;
}

TEST(CoordinateMapperTable, SizeFollowsOrientation) {
  struct Case {
    int orientation, rows, cols;
  };
  // Orientations 1 and 3 give a portrait table. The odd value 7 gives a landscape one, so the
  // choice is not made by parity. The table keeps 640 x 480 entries, or 480 x 640, even with a
  // calibration built for 640 x 360.
  for (const Case c :
       {Case{0, 480, 640}, Case{1, 640, 480}, Case{2, 480, 640}, Case{3, 640, 480}, Case{7, 480, 640}}) {
    CoordinateMapper m;
    const bool portrait = c.rows == 640;
    install(m, sensorCalibration(portrait, portrait ? 360 : 640, portrait ? 640 : 360), c.orientation);
    m.InitRegisterParam();
    EXPECT_EQ(m.register_table_.rows, c.rows) << c.orientation;
    EXPECT_EQ(m.register_table_.cols, c.cols) << c.orientation;
    EXPECT_EQ(m.register_table_.type(), CV_64FC2) << c.orientation;
  }
}

TEST(CoordinateMapperTable, EntriesAreRayPositionsWithColumnRounding) {
  CoordinateMapper m;
  install(m, sensorCalibration(true, 360, 640), 1);
  m.InitRegisterParam();
  const double* r = m.rot_;
  for (int v : {0, 1, 320, 639})
    for (int u : {0, 17, 240, 479}) {
      const double xn = (u - m.depth_cx_) * m.depth_inv_fx_;
      const double yn = (v - m.depth_cy_) * m.depth_inv_fy_;
      const cv::Vec2d e = m.register_table_.at<cv::Vec2d>(v, u);
      // Translation, depth and the third row of the rotation do not appear, so an entry holds for
      // every depth. The 0.5 is stored in the column so that later truncation rounds it; the row
      // gets none, as in depthCoordinate2RGB. The comparison is exact, so regrouping this
      // arithmetic in the mapper can fail the test.
      EXPECT_EQ(e[0], m.rgb_cx_ + m.rgb_fx_ * (r[0] * xn + r[1] * yn + r[2]) + 0.5) << u << "," << v;
      EXPECT_EQ(e[1], m.rgb_cy_ + m.rgb_fy_ * (r[3] * xn + r[4] * yn + r[5])) << u << "," << v;
    }
}

TEST(CoordinateMapperHomographyFit, FewerThanFiveSamplesLeaveItInvalid) {
  struct Case {
    int samples;
    bool valid;
  };
  for (const Case c : {Case{0, false}, Case{4, false}, Case{12, true}}) {
    CoordinateMapper m;
    install(m, sensorCalibration(false, 640, 480), 0);
    // The flag starts as the opposite of the expected result, so the call has to write it in both
    // directions.
    m.homography_valid_ = c.valid ? false : true;  // must be cleared when it fails
    // A clone is needed because a plain cv::Mat copy shares its pixels and would change along with
    // the member.
    cv::Mat before = m.homography_.clone();
    cv::Mat depth = cv::Mat::zeros(480, 640, CV_16UC1);
    // Samples on the 20-pixel grid, spread out so that a fit is well posed.
    for (int i = 0; i < c.samples; ++i)
      depth.at<uint16_t>(100 + 40 * (i % 4), 120 + 100 * (i / 4) + 20 * (i % 2)) = 1000;
    // This pixel and the next would each lift the four-sample case to five if they were counted.
    // The position (0, 0) is on the grid, so only its depth of 249, one below the limit of 250,
    // excludes it.
    depth.at<uint16_t>(101, 121) = 1000;  // off the grid: never sampled
    depth.at<uint16_t>(0, 0) = 249;       // below min_depth_
    m.generateMappingMatrix(depth, test::sceneColour(480, 640, CV_8UC4));
    EXPECT_EQ(m.homography_valid_, c.valid) << c.samples;
    if (!c.valid) {
      // A failed fit leaves the old coefficients in place, so code using the matrix has to look at
      // the flag first.
      EXPECT_EQ(cv::norm(before, m.homography_, cv::NORM_INF), 0.0) << c.samples;
    }
  }
}

TEST(CoordinateMapperHomographyFit, FitsThePlaneProjection) {
  CoordinateMapper m;
  install(m, sensorCalibration(false, 640, 480), 0);
  // At one constant depth the projection from depth to colour pixels is exactly a homography, so a
  // single matrix can fit all samples.
  const cv::Mat depth(480, 640, CV_16UC1, cv::Scalar(1000));
  m.generateMappingMatrix(depth, test::sceneColour(480, 640, CV_8UC4));
  ASSERT_TRUE(m.homography_valid_);
  for (const cv::Point q : {cv::Point(100, 100), cv::Point(320, 240), cv::Point(500, 400)}) {
    const cv::Point p = m.depthCoordinate2RGB(q.x, q.y, 1000);
    std::vector<cv::Point2f> in{cv::Point2f(q)}, out;
    cv::perspectiveTransform(in, out, m.homography_);
    // The tolerance covers the reference point, which depthCoordinate2RGB truncates to whole
    // pixels, and a fit made over many samples.
    EXPECT_NEAR(out[0].x, p.x, 1.5) << q;
    EXPECT_NEAR(out[0].y, p.y, 1.5) << q;
  }
}

TEST(CoordinateMapperHomographyFit, RefusesWrongImageTypes) {
  CoordinateMapper m;
  install(m, identityCalibration(640, 480), 0);
  // The signed 16-bit type has the same pixel size as the required one and is still refused. The
  // colour picture is valid here and in the empty-depth case, so the message can only come from
  // the depth check.
  expectAssertion([&] { m.generateMappingMatrix(cv::Mat(480, 640, CV_16SC1), cv::Mat(480, 640, CV_8UC4)); },
                  "!input_depth.empty() && input_depth.type() == CV_16UC1");
  expectAssertion([&] { m.generateMappingMatrix(cv::Mat(480, 640, CV_16UC1), cv::Mat(480, 640, CV_8UC3)); },
                  "!input_rgb.empty() && input_rgb.type() == CV_8UC4");
  expectAssertion([&] { m.generateMappingMatrix(cv::Mat(), cv::Mat(480, 640, CV_8UC4)); },
                  "!input_depth.empty() && input_depth.type() == CV_16UC1");
}

}  // namespace
}  // namespace tarnel
