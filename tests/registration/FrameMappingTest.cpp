// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the frame mapping operations: equivalence with the plain loops, bounds, occlusion, splats, checks,
// fallbacks.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <functional>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

#include "ReferenceMapping.h"
#include "SyntheticScene.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"

namespace tarnel {
namespace {

using test::Calibration;
using test::install;

// Sets use_filter for one test and restores it.
class UseFilter {
 public:
  // The switch is a process-wide global, so the old value is put back in the destructor: a failed
  // ASSERT leaves the test body early, and the next test must still find the switch as it was.
  explicit UseFilter(bool on) : saved_(use_filter) { use_filter = on; }
  ~UseFilter() { use_filter = saved_; }

 private:
  bool saved_;
};

bool identical(const cv::Mat& a, const cv::Mat& b) {
  // cv::norm throws when sizes or types differ, so these are compared first and a mismatch becomes
  // an ordinary false.
  if (a.size() != b.size() || a.type() != b.type()) return false;
  // The infinity norm is the largest absolute difference, so 0.0 means no element differs at all.
  // Sums could not hide a small error, and no tolerance is allowed.
  return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF) == 0.0;
}

// Both cameras alike and no baseline, with the colour centre a quarter pixel
// lower: depth pixel (x, y) lands exactly on colour pixel (x, y) at any depth.
Calibration exactCalibration(int cols, int rows, double colourShiftX = 0) {
  Calibration c = test::identityCalibration(cols, rows);
  // Moving the colour centre sideways moves the landings by the same number of columns: with -100,
  // depth column 100 lands on colour column 0.
  c.rgbK.at<double>(0, 2) += colourShiftX;
  c.rgbK.at<double>(1, 2) += 0.25;
  return c;
}

// In-plane roll of 20 degrees: every depth row reaches many colour rows.
Calibration rolledCalibration(int colourCols, int colourRows) {
  Calibration c = test::sensorCalibration(false, colourCols, colourRows);
  // Rodrigues turns the rotation vector into the 3 x 3 matrix and replaces the rotation in c.R.
  // The angle about the viewing axis is 0.35 rad; at equal image scale a row of 640 pixels would
  // then climb about 640 * sin(0.35) = 219 rows.
  cv::Rodrigues(cv::Mat(cv::Vec3d(0.01, -0.02, 0.35)), c.R);
  return c;
}

// ---- Equivalence with the single-loop versions on the synthetic scene ----

struct SceneCase {
  const char* name;
  int calibration;  // 0 sensor, 1 rolled, 2 exact
  bool portrait;
  // Size of the colour picture. The exact calibration is built from the depth size instead, so a
  // case with calibration 2 must give the same size here.
  int colourCols, colourRows;
  int mode;  // -1: bounds as initCoordinateMapper leaves them
  bool filter;
};

// The test framework builds the test's name from this, so each name must be unique within the
// suite and made of letters and digits.
std::string sceneName(const ::testing::TestParamInfo<SceneCase>& info) { return info.param.name; }
// Found by the framework through argument-dependent lookup; without it a failure message would
// show the raw bytes of the struct.
void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class SceneEquivalence : public ::testing::TestWithParam<SceneCase> {
 protected:
  void SetUp() override {
    const SceneCase& c = GetParam();
    const int dCols = c.portrait ? 480 : 640, dRows = c.portrait ? 640 : 480;
    const Calibration cal = c.calibration == 0
                                ? test::sensorCalibration(c.portrait, c.colourCols, c.colourRows)
                            : c.calibration == 1 ? rolledCalibration(c.colourCols, c.colourRows)
                                                 : exactCalibration(dCols, dRows);
    install(mapper, cal, c.portrait ? 1 : 0);
    // Must follow install, which leaves bounds of its own; a mode set earlier would not be what
    // the test runs with.
    if (c.mode >= 0) mapper.setMode(static_cast<CameraMode>(c.mode));
    // The scene helpers take rows first, while the calibration helpers take columns first.
    // Swapping them gives a depth image of the wrong orientation, which the mapping refuses.
    depth = test::sceneDepth(dRows, dCols);
    ir = test::sceneIr(dRows, dCols);
    rgb = test::sceneColour(c.colourRows, c.colourCols);
  }

  CoordinateMapper mapper;
  cv::Mat depth, ir, rgb;
};

TEST_P(SceneEquivalence, ColourOntoDepthMatchesPlainLoop) {
  // The mapper reads the global switch, whereas the reference takes the flag as an argument; both
  // must come from the same parameter or they would compute different things.
  UseFilter filter(GetParam().filter);
  cv::Mat out;
  for (int round = 0; round < 2; ++round) {  // the second round reuses every buffer
    ASSERT_EQ(mapper.mapDepthFrameToRGBSpace_(depth, rgb, out), 1);
    // The reference takes the mapper itself, so it works from the same calibration and bounds. It
    // runs after the mapping call, which has built the register table by then.
    const test::RefColourOnDepth ref =
        test::refMapDepthFrameToRGBSpace(mapper, depth, rgb, GetParam().filter);
    EXPECT_TRUE(identical(out, ref.output)) << "round " << round;
    EXPECT_TRUE(identical(mapper.zbuffer_, ref.zbuffer)) << "round " << round;
    EXPECT_TRUE(identical(mapper.rgb_coords_, ref.coords)) << "round " << round;
  }
  // Two black images would also be identical, so this makes sure the comparison above had real
  // content. After reshape(1) the count is of channel values, not of pixels.
  EXPECT_GT(cv::countNonZero(out.reshape(1)), 1000) << "the scene must land in the picture";
}

// Colour onto depth shares its passes with the helper threads: with any
// number of them (none: the cells filled while projecting) the plain loop's
// output, z-buffer and landing positions.
TEST_P(SceneEquivalence, ColourOntoDepthIndependentOfThreads) {
  UseFilter filter(GetParam().filter);
  // The reference runs here before any mapping call, so the register table has to be built by hand
  // first. The result does not depend on the number of helpers and is computed once for the whole
  // loop.
  mapper.InitRegisterParam();
  const test::RefColourOnDepth ref = test::refMapDepthFrameToRGBSpace(mapper, depth, rgb, GetParam().filter);
  for (int helpers = 0; helpers <= 7; ++helpers) {
    mapper.setStripeHelpers(helpers);
    // A new image for each number of helpers, so that a correct result of the run before cannot
    // stand in for pixels a later run fails to write.
    cv::Mat out;
    ASSERT_EQ(mapper.mapDepthFrameToRGBSpace_(depth, rgb, out), 1);
    EXPECT_TRUE(identical(out, ref.output)) << helpers << " helpers";
    EXPECT_TRUE(identical(mapper.zbuffer_, ref.zbuffer)) << helpers << " helpers";
    EXPECT_TRUE(identical(mapper.rgb_coords_, ref.coords)) << helpers << " helpers";
  }
}

TEST_P(SceneEquivalence, DepthAndIrOntoColourMatchPlainLoop) {
  cv::Mat depthOut, irOut;
  for (int round = 0; round < 2; ++round) {
    // The outputs have the size of the colour picture, and for each depth pixel rgb_coords_ keeps
    // where it landed. The second round finds buffers filled by the first, so leftovers in them
    // would show up.
    mapper.mapRGBFrameToDepthIRSpace(depth, ir, rgb, depthOut, irOut, cv::Mat());
    const test::RefDepthIrOnColour ref = test::refMapRGBFrameToDepthIRSpace(mapper, depth, ir, rgb);
    EXPECT_TRUE(identical(depthOut, ref.depth)) << "round " << round;
    EXPECT_TRUE(identical(irOut, ref.ir)) << "round " << round;
    EXPECT_TRUE(identical(mapper.rgb_coords_, ref.coords)) << "round " << round;
  }
  EXPECT_GT(cv::countNonZero(depthOut), 1000);
}

// The splat runs in as many parts as the threads allow: with any number of
// them the plain loop's result.
TEST_P(SceneEquivalence, DepthAndIrOntoColourIndependentOfThreads) {
  // Computed in a lambda so that ref can be const although the table must be built before the
  // reference reads it.
  const test::RefDepthIrOnColour ref = [&] {
    mapper.InitRegisterParam();
    return test::refMapRGBFrameToDepthIRSpace(mapper, depth, ir, rgb);
  }();
  for (const int helpers : {0, 1, 3, 7}) {
    mapper.setStripeHelpers(helpers);
    cv::Mat depthOut, irOut;
    mapper.mapRGBFrameToDepthIRSpace(depth, ir, rgb, depthOut, irOut, cv::Mat());
    EXPECT_TRUE(identical(depthOut, ref.depth)) << helpers << " helpers";
    EXPECT_TRUE(identical(irOut, ref.ir)) << helpers << " helpers";
    EXPECT_TRUE(identical(mapper.rgb_coords_, ref.coords)) << helpers << " helpers";
  }
  // Into the caller's images: paired with one helper, then lean, all of it on
  // the calling thread, with the landing positions of the run before left alone.
  cv::Mat depthOut(rgb.size(), CV_16UC1, cv::Scalar(7)), irOut(rgb.size(), CV_16UC1, cv::Scalar(7));
  // Marks the landing positions as stale, just as the 7s mark the two output images. A pixel that
  // the paired run skips keeps its marker and fails the comparison with the reference.
  mapper.rgb_coords_.setTo(cv::Scalar::all(3));
  mapper.mapRGBFrameToDepthIRSpaceInto(depth, ir, rgb.size(), depthOut, irOut,
                                       CoordinateMapper::SplatMode::Paired);
  EXPECT_TRUE(identical(depthOut, ref.depth)) << "paired";
  EXPECT_TRUE(identical(irOut, ref.ir)) << "paired";
  EXPECT_TRUE(identical(mapper.rgb_coords_, ref.coords)) << "paired";
  // Wiped again because the images already hold the correct result of the paired run, which would
  // hide a lean run that wrote nothing.
  depthOut.setTo(7);
  irOut.setTo(7);
  // clone copies the pixels. A plain assignment would share the buffer, and the comparison after
  // the lean run would then compare the image with itself.
  const cv::Mat coordsBefore = mapper.rgb_coords_.clone();
  mapper.mapRGBFrameToDepthIRSpaceInto(depth, ir, rgb.size(), depthOut, irOut,
                                       CoordinateMapper::SplatMode::Lean);
  EXPECT_TRUE(identical(depthOut, ref.depth)) << "lean";
  EXPECT_TRUE(identical(irOut, ref.ir)) << "lean";
  EXPECT_TRUE(identical(mapper.rgb_coords_, coordsBefore)) << "lean";
}

TEST_P(SceneEquivalence, FollowsShiftsChangedInPlace) {
  // The shifts are edited on the mapper without another install. The reference is given the same
  // mapper, so the results agree only if the mapping picks up the edited values, too. The two axes
  // change differently, so mixing them up would show.
  mapper.shift_x_ *= 3.0;
  mapper.shift_y_ = -mapper.shift_y_ - 5000.0;
  cv::Mat depthOut, irOut;
  mapper.mapRGBFrameToDepthIRSpace(depth, ir, rgb, depthOut, irOut, cv::Mat());
  const test::RefDepthIrOnColour ref = test::refMapRGBFrameToDepthIRSpace(mapper, depth, ir, rgb);
  EXPECT_TRUE(identical(depthOut, ref.depth));
  EXPECT_TRUE(identical(irOut, ref.ir));
}

// Noisy frames: depths from a few values (ties everywhere), a roll that
// crosses landings from distant depth rows, and IR with row gaps; in the
// default range and in the far range of group 2, whose span needs the
// landing grid's wide keys; lean and with helpers.
TEST(FrameMapping, SplatMatchesPlainLoopOnNoisyFrames) {
  for (const int mode : {-1, 1, 8}) {
    CoordinateMapper mapper;
    install(mapper, rolledCalibration(360, 640), 1);
    if (mode >= 0) mapper.setMode(static_cast<CameraMode>(mode));
    // A fixed seed for each mode (10, 12 and 19) makes a failure repeatable, and the offset keeps
    // the value positive for mode -1.
    cv::RNG rng(static_cast<uint64_t>(mode + 11));
    cv::Mat depth(640, 480, CV_16UC1);
    // Ten values spread over 307200 pixels make equal depths meet constantly, which tests who
    // keeps a tie; 600 beside 601 tests the smallest possible difference, and 0 and 65535 are the
    // ends of the type.
    const int values[] = {0, 600, 601, 900, 1400, 1450, 2000, 9000, 16656, 65535};
    for (int y = 0; y < depth.rows; ++y)
      for (int x = 0; x < depth.cols; ++x)
        depth.at<uint16_t>(y, x) =
            static_cast<uint16_t>(values[rng.uniform(0, static_cast<int>(std::size(values)))]);
    cv::Mat irWide(640, 500, CV_16UC1);
    // The upper limit is exclusive, so 65536 lets the IR take the whole 16-bit range. With nearly
    // unique values, the IR image shows which depth pixel won where the depths are equal.
    rng.fill(irWide, cv::RNG::UNIFORM, 0, 65536);
    const cv::Mat ir = irWide.colRange(10, 490);
    // The splat needs the colour picture for its size and type check only, so its content can stay
    // black.
    const cv::Mat rgb(640, 360, CV_8UC3, cv::Scalar::all(0));
    cv::Mat leanDepth(rgb.size(), CV_16UC1), leanIr(rgb.size(), CV_16UC1);
    // Runs first on a freshly installed mapper, so this call also has to build the table itself.
    // Its output images were allocated without a fill, so each pixel has to be written, including
    // those where nothing lands.
    mapper.mapRGBFrameToDepthIRSpaceInto(depth, ir, rgb.size(), leanDepth, leanIr,
                                         CoordinateMapper::SplatMode::Lean);
    const test::RefDepthIrOnColour ref =
        test::refMapRGBFrameToDepthIRSpace(mapper, depth, ir, rgb);  // built table
    EXPECT_TRUE(identical(leanDepth, ref.depth)) << "mode " << mode;
    EXPECT_TRUE(identical(leanIr, ref.ir)) << "mode " << mode;
    EXPECT_GT(cv::countNonZero(ref.depth), 10000) << "mode " << mode;
    // Split over threads, each with a grid of its own, and the landing positions filled.
    mapper.setStripeHelpers(2);
    cv::Mat depthOut, irOut;
    mapper.mapRGBFrameToDepthIRSpace(depth, ir, rgb, depthOut, irOut, cv::Mat());
    EXPECT_TRUE(identical(depthOut, ref.depth)) << "mode " << mode << ", helpers";
    EXPECT_TRUE(identical(irOut, ref.ir)) << "mode " << mode << ", helpers";
    EXPECT_TRUE(identical(mapper.rgb_coords_, ref.coords)) << "mode " << mode << ", helpers";
  }
}

// Colour onto depth on noisy frames: depths from a few values (ties
// everywhere, near pixels beside far ones) and at and around the bounds, a
// roll that crosses landings from distant depth rows, a colour picture with
// row gaps; occlusion margins changed in place between frames, at and past
// their edges (no margin, negative, the whole depth and more, NaN), and the
// bounds with them; 0 to 7 helper threads.
TEST(FrameMapping, ColourOntoDepthMatchesPlainLoopOnNoisyFrames) {
  UseFilter filter(true);
  CoordinateMapper mapper;
  install(mapper, rolledCalibration(360, 640), 1);
  mapper.setMode(CAMERA_MODE_1_MID);
  // Read once before the steps below overwrite the mapper's own fields, so that the values and the
  // steps can refer to the bounds of the mode.
  const int lo = mapper.min_depth_, hi = mapper.max_depth_;
  // Values on both sides of each bound show whether the bound itself counts. Pairs also sit at or
  // near the occlusion margins: 900 in front of 1000 gives (1000 - 900) / 1000 = 0.1, exactly the
  // ratio of the second step.
  const int values[] = {0,   1,    lo,   lo + 1, 300,    301, 600,    630,  631,
                        900, 1000, 1050, 1051,   hi - 1, hi,  hi + 1, 65535};
  cv::RNG rng(5);
  cv::Mat depth(640, 480, CV_16UC1);
  for (int y = 0; y < depth.rows; ++y)
    for (int x = 0; x < depth.cols; ++x)
      depth.at<uint16_t>(y, x) =
          static_cast<uint16_t>(values[rng.uniform(0, static_cast<int>(std::size(values)))]);
  const cv::Mat rgbWide = test::sceneColour(650, 370);
  const cv::Mat rgb = rgbWide(cv::Rect(4, 2, 360, 640));
  struct Step {
    float ratio;
    // Kept as int so that the table can be written without casts; the values are narrowed to 16
    // bits when they are stored in the mapper.
    int lo, hi;
  };
  // Any ordered comparison with NaN is false, so a rearranged form of the margin test, such as a
  // negated one, would give another answer than the plain loop.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Colour onto depth takes depths strictly between the bounds. So {600, 1051} drops both 600 and
  // 1051, {0, 65535} drops only those two values, and both {1000, 1001} and the reversed {1050,
  // 1000} let nothing through.
  const Step steps[] = {{0.05f, lo, hi},    {0.1f, lo, hi},    {0.0f, lo, hi},      {-0.0f, lo, hi},
                        {-0.5f, lo, hi},    {0.999f, lo, hi},  {1.0f, lo, hi},      {nan, lo, hi},
                        {0.05f, 600, 1051}, {0.05f, 0, 65535}, {0.05f, 1000, 1001}, {0.05f, 1050, 1000}};
  for (int helpers = 0; helpers <= 7; ++helpers) {
    mapper.setStripeHelpers(helpers);
    for (const Step& s : steps) {
      // All three fields are set in each step because they stay in the mapper from one step, and
      // one number of helpers, to the next.
      mapper.occlusion_ratio_ = s.ratio;
      mapper.min_depth_ = static_cast<uint16_t>(s.lo);
      mapper.max_depth_ = static_cast<uint16_t>(s.hi);
      cv::Mat out;
      mapper.mapDepthFrameToRGBSpace_(depth, rgb, out);
      // Has to come after the fields are set, since the reference reads ratio and bounds from the
      // mapper. The filter flag matches the UseFilter at the top of the test.
      const test::RefColourOnDepth ref = test::refMapDepthFrameToRGBSpace(mapper, depth, rgb, true);
      const std::string what = std::to_string(helpers) + " helpers, ratio " + std::to_string(s.ratio) +
                               ", bounds " + std::to_string(s.lo) + " " + std::to_string(s.hi);
      EXPECT_TRUE(identical(out, ref.output)) << what;
      EXPECT_TRUE(identical(mapper.zbuffer_, ref.zbuffer)) << what;
      EXPECT_TRUE(identical(mapper.rgb_coords_, ref.coords)) << what;
      if (s.ratio == 0.05f && s.lo == lo) {
        // Without occluded pixels, the filter could do nothing and the test would still pass. The
        // filtered and unfiltered references must therefore differ, in more than 1000 channel
        // values, at the ordinary margin and bounds.
        const cv::Mat unfiltered = test::refMapDepthFrameToRGBSpace(mapper, depth, rgb, false).output;
        EXPECT_GT(cv::countNonZero(unfiltered.reshape(1) != ref.output.reshape(1)), 1000)
            << "the frame must have occluded pixels; " << what;
      }
    }
  }
}

// The cases cover colour pictures smaller than, equal to and larger than the depth image, both
// orientations, the filter switched off, and several modes. A new case must keep the colour size
// at 640 x 480 if it uses calibration 2.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneEquivalence,
                         ::testing::Values(SceneCase{"PortraitRes0", 0, true, 360, 640, -1, true},
                                           SceneCase{"PortraitRes0Mode1", 0, true, 360, 640, 1, true},
                                           SceneCase{"PortraitRes0Unfiltered", 0, true, 360, 640, -1, false},
                                           SceneCase{"PortraitEqualSize", 0, true, 480, 640, 0, true},
                                           SceneCase{"PortraitEqualSizeMode4", 0, true, 480, 640, 4, true},
                                           SceneCase{"LandscapeEqualSize", 0, false, 640, 480, 1, true},
                                           SceneCase{"LandscapeLargeColour", 0, false, 1280, 960, -1, true},
                                           SceneCase{"RolledPortrait", 1, true, 360, 640, 1, true},
                                           SceneCase{"RolledLandscape", 1, false, 640, 480, -1, true},
                                           SceneCase{"ExactLandscape", 2, false, 640, 480, 2, true}),
                         sceneName);

// These are process-wide values, so this holds in any test order only as long as tests that change
// them put them back, as UseFilter does.
TEST(FrameMapping, ProcessSwitchesStartAsShipped) {
  EXPECT_TRUE(use_filter);
  EXPECT_EQ(dDepthRation, 1.0);
}

TEST(FrameMapping, InputsWithRowGapsMatchPlainLoop) {
  CoordinateMapper m;
  install(m, test::sensorCalibration(true, 360, 640), 1);
  // Views into larger images: rows are not contiguous.
  const cv::Mat depthBig = test::sceneDepth(700, 520), irBig = test::sceneIr(700, 520);
  const cv::Mat rgbBig = test::sceneColour(650, 400);
  // Depth and IR are cut out at different offsets, so reading one image with the other's starting
  // point gives wrong values. A Rect is x, y, width, height: 480 columns out of 520 leave a gap of
  // 40 pixels after each row.
  const cv::Mat depth = depthBig(cv::Rect(13, 21, 480, 640)), ir = irBig(cv::Rect(1, 50, 480, 640));
  const cv::Mat rgb = rgbBig(cv::Rect(7, 3, 360, 640));
  // Guards the premise: with contiguous images, code that walks straight through memory would pass
  // as well.
  ASSERT_FALSE(depth.isContinuous() || ir.isContinuous() || rgb.isContinuous());
  cv::Mat out, dOut, iOut;
  m.mapDepthFrameToRGBSpace_(depth, rgb, out);
  const test::RefColourOnDepth refColour = test::refMapDepthFrameToRGBSpace(m, depth, rgb, true);
  EXPECT_TRUE(identical(out, refColour.output));
  EXPECT_TRUE(identical(m.zbuffer_, refColour.zbuffer));
  m.mapRGBFrameToDepthIRSpace(depth, ir, rgb, dOut, iOut, cv::Mat());
  const test::RefDepthIrOnColour refDepth = test::refMapRGBFrameToDepthIRSpace(m, depth, ir, rgb);
  EXPECT_TRUE(identical(dOut, refDepth.depth));
  EXPECT_TRUE(identical(iOut, refDepth.ir));
}

TEST(FrameMapping, TableRebuiltAfterEachCalibration) {
  CoordinateMapper m;
  install(m, test::sensorCalibration(true, 360, 640), 1);
  const cv::Mat depth = test::sceneDepth(640, 480), ir = test::sceneIr(640, 480),
                rgb = test::sceneColour(640, 360);
  cv::Mat d1, i1, d2, i2;
  m.mapRGBFrameToDepthIRSpace(depth, ir, rgb, d1, i1, cv::Mat());
  // install marks the table as stale, and the next mapping builds it and clears the mark. The
  // table has one entry for each depth pixel, hence 480 wide and 640 high whatever the colour
  // size.
  EXPECT_FALSE(m.table_stale_);
  EXPECT_EQ(m.register_table_.size(), cv::Size(480, 640));
  install(m, test::sensorCalibration(true, 480, 640), 1);  // another colour resolution
  EXPECT_TRUE(m.table_stale_);
  // The same 360 x 640 colour picture is passed although the calibration is for another size. d1
  // and d2 thus have equal sizes, and the difference checked below comes from the landings and not
  // from the image format.
  m.mapRGBFrameToDepthIRSpace(depth, ir, rgb, d2, i2, cv::Mat());
  EXPECT_FALSE(m.table_stale_);
  EXPECT_FALSE(identical(d1, d2)) << "the new calibration must be used";
  EXPECT_TRUE(identical(d2, test::refMapRGBFrameToDepthIRSpace(m, depth, ir, rgb).depth));
}

// ---- Small hand-made frames on the exact calibration ----

class SmallFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    install(mapper, exactCalibration(640, 480), 0);
    // Zero depth maps to nothing, so each test sets just the pixels it is about and knows that the
    // rest of the frame stays silent.
    depth = cv::Mat::zeros(480, 640, CV_16UC1);
    ir = cv::Mat::zeros(480, 640, CV_16UC1);
    // One colour that is not black: an output pixel of (10, 20, 30) was mapped, and one of (0, 0,
    // 0) was not.
    rgb = cv::Mat(480, 640, CV_8UC3, cv::Scalar(10, 20, 30));
  }
  // Takes column before row, the reverse of Mat::at. Each call maps the whole frame again and so
  // overwrites the mapper's z-buffer and landing positions.
  cv::Vec3b colourAt(int x, int y) {
    cv::Mat out;
    mapper.mapDepthFrameToRGBSpace_(depth, rgb, out);
    return out.at<cv::Vec3b>(y, x);
  }
  // Depth and IR onto colour, as mapRGBFrameToDepthIRSpace gives them and
  // lean into the caller's images, which must agree.
  void splat(cv::Mat& dOut, cv::Mat& iOut) {
    mapper.mapRGBFrameToDepthIRSpace(depth, ir, rgb, dOut, iOut, cv::Mat());
    cv::Mat leanDepth(rgb.size(), CV_16UC1), leanIr(rgb.size(), CV_16UC1);
    mapper.mapRGBFrameToDepthIRSpaceInto(depth, ir, rgb.size(), leanDepth, leanIr,
                                         CoordinateMapper::SplatMode::Lean);
    EXPECT_TRUE(identical(leanDepth, dOut)) << "lean depth";
    EXPECT_TRUE(identical(leanIr, iOut)) << "lean IR";
  }

  CoordinateMapper mapper;
  cv::Mat depth, ir, rgb;
};

// The landing positions hold column, then row. Two opposite corners and a point between them would
// reveal a shift, a scale error or swapped axes.
TEST_F(SmallFrames, LandsOnItsOwnPixel) {
  depth.setTo(1000);
  cv::Mat out, dOut, iOut;
  mapper.mapDepthFrameToRGBSpace_(depth, rgb, out);
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(639, 479), cv::Point(321, 7)})
    EXPECT_EQ(mapper.rgb_coords_.at<cv::Vec2i>(p), cv::Vec2i(p.x, p.y)) << p;
}

TEST_F(SmallFrames, DepthBoundsPerOperation) {
  mapper.SetRangeValue(CAMERA_MODE_CUSTOM, 300, 1200);
  struct Case {
    int d;
    bool depthIr, colour;
  };
  // Both operations leave out the lower bound, so 300 fails and 301 passes. They part at the upper
  // bound: 1200 is still splatted onto colour but gets no colour itself, and 1201 fails in both.
  const Case cases[] = {{300, false, false}, {301, true, true},    {1199, true, true},
                        {1200, true, false}, {1201, false, false}, {0, false, false}};
  for (const Case& c : cases) {
    depth.setTo(0);
    ir.setTo(0);
    depth.at<uint16_t>(100, 100) = static_cast<uint16_t>(c.d);
    ir.at<uint16_t>(100, 100) = 77;
    cv::Mat dOut, iOut;
    splat(dOut, iOut);
    EXPECT_EQ(dOut.at<uint16_t>(100, 100), c.depthIr ? c.d : 0) << c.d;
    // Depth is checked at (100, 100) and IR at (99, 99), opposite corners of the 2 x 2 block the
    // pixel splats onto, so one assertion pair covers the extent of the splat as well.
    EXPECT_EQ(iOut.at<uint16_t>(99, 99), c.depthIr ? 77 : 0) << c.d;
    EXPECT_EQ(colourAt(100, 100) == cv::Vec3b(10, 20, 30), c.colour) << c.d;
  }
}

// Depth pixel (x, y) splats onto rows y-1, y and columns x-1, x: (100, 100)
// and the neighbours below share colour pixel (100, 100) with it.
TEST_F(SmallFrames, NearestDepthWinsAndEarlierKeepsTies) {
  struct Case {
    cv::Point second;
    int firstDepth, secondDepth;
    cv::Point shared;  // a colour pixel both splats cover
    // The IR value names the winner, 1 for the pixel at (100, 100) and 2 for the second one. Equal
    // depths could not tell them apart.
    int depth, ir;
  };
  // For the second pixel (100, 101), the splat covers rows 100 and 101 and columns 99 and 100. The
  // first covers rows 99 and 100 of the same columns, so they share row 100, and (100, 100) and
  // (99, 100) both serve as checks.
  const Case cases[] = {
      {{101, 100}, 800, 800, {100, 100}, 800, 1},  // equal: the earlier pixel in row-major order keeps it
      {{101, 100}, 800, 800, {100, 99}, 800, 1},
      {{101, 100}, 800, 700, {100, 100}, 700, 2},
      {{101, 100}, 700, 800, {100, 100}, 700, 1},
      {{100, 101}, 900, 900, {100, 100}, 900, 1},  // next row, equal
      {{100, 101}, 900, 899, {99, 100}, 899, 2},
      {{99, 101}, 650, 650, {99, 100}, 650, 1},
  };
  for (const Case& c : cases) {
    depth.setTo(0);
    ir.setTo(0);
    depth.at<uint16_t>(100, 100) = static_cast<uint16_t>(c.firstDepth);
    ir.at<uint16_t>(100, 100) = 1;
    depth.at<uint16_t>(c.second) = static_cast<uint16_t>(c.secondDepth);
    ir.at<uint16_t>(c.second) = 2;
    cv::Mat dOut, iOut;
    splat(dOut, iOut);
    EXPECT_EQ(dOut.at<uint16_t>(c.shared), c.depth)
        << c.second << " " << c.firstDepth << "/" << c.secondDepth;
    EXPECT_EQ(iOut.at<uint16_t>(c.shared), c.ir) << c.second << " " << c.firstDepth << "/" << c.secondDepth;
  }
}

TEST_F(SmallFrames, SplatSkipsLastRowAndColumn) {
  depth.at<uint16_t>(479, 639) = 1000;
  depth.at<uint16_t>(0, 0) = 900;
  ir.at<uint16_t>(479, 639) = 5;  // the last depth pixel's IR, the end of the IR image
  cv::Mat dOut, iOut;
  splat(dOut, iOut);
  // Depth pixel (639, 479) would cover rows 478 and 479 and columns 638 and 639. The last row and
  // column are left out, so one pixel of the four remains.
  EXPECT_EQ(dOut.at<uint16_t>(478, 638), 1000);
  EXPECT_EQ(iOut.at<uint16_t>(478, 638), 5);
  EXPECT_EQ(dOut.at<uint16_t>(0, 0), 900);
  // Pixel (0, 0) would also reach row -1 and column -1; only (0, 0) lies inside the image. With
  // one pixel from each corner the count is 2, and more would mean a write that wrapped round to
  // another row.
  EXPECT_EQ(cv::countNonZero(dOut), 2);
  EXPECT_EQ(cv::countNonZero(dOut.row(479)) + cv::countNonZero(dOut.col(639)), 0);
}

TEST_F(SmallFrames, OcclusionMargin) {
  struct Case {
    int mode;  // -1: ratio 0.05 as after set-up; 0: ratio 0.1
    // This pixel lands on its own position and spreads its depth over one row up and down and two
    // columns left and right. From (102, 101) that is columns 100 to 104 and rows 100 to 102,
    // which just takes in (100, 100).
    cv::Point near;
    int nearDepth;
    bool blackedOut;
    int zAtFirst;  // z-buffer at the landing pixel of the 1000 mm pixel
  };
  const Case cases[] = {
      {-1, {102, 101}, 940, true, 940},    // (1000 - 940) / 1000 = 0.06 > 0.05
      {-1, {102, 101}, 960, false, 960},   // 0.04
      {-1, {102, 101}, 950, false, 950},   // exactly the margin is not beyond it
      {-1, {98, 99}, 940, true, 940},      // the block reaches two columns left, one row up
      {-1, {103, 100}, 900, false, 1000},  // three columns away: outside the 3 x 5 block
      {-1, {100, 102}, 900, false, 1000},  // two rows away
      {0, {102, 101}, 940, false, 940},    // mode 0 allows 10 %
      {0, {102, 101}, 890, true, 890},
  };
  for (const Case& c : cases) {
    // Set up anew for each case because setMode changes the occlusion ratio, which would otherwise
    // carry over into the cases that expect 0.05.
    install(mapper, exactCalibration(640, 480), 0);
    if (c.mode >= 0) mapper.setMode(static_cast<CameraMode>(c.mode));
    depth.setTo(0);
    depth.at<uint16_t>(100, 100) = 1000;
    depth.at<uint16_t>(c.near) = static_cast<uint16_t>(c.nearDepth);
    cv::Mat out;
    mapper.mapDepthFrameToRGBSpace_(depth, rgb, out);
    EXPECT_EQ(out.at<cv::Vec3b>(100, 100) == cv::Vec3b(0, 0, 0), c.blackedOut)
        << c.near << " " << c.nearDepth;
    EXPECT_EQ(out.at<cv::Vec3b>(c.near), cv::Vec3b(10, 20, 30)) << "the nearer pixel keeps its colour";
    EXPECT_EQ(mapper.zbuffer_.at<uint16_t>(100, 100), c.zAtFirst) << c.near << " " << c.nearDepth;
    // Far from both pixels, so nothing is written there: 65535 stands for no depth and loses
    // against any nearer value.
    EXPECT_EQ(mapper.zbuffer_.at<uint16_t>(300, 300), 65535);
  }
}

TEST_F(SmallFrames, NoOcclusionTestWithoutFilter) {
  UseFilter off(false);
  depth.at<uint16_t>(100, 100) = 1000;
  // With the filter on, this pixel would black out the first one: it lies within reach, and (1000
  // - 500) / 1000 = 0.5 is far beyond the margin.
  depth.at<uint16_t>(101, 101) = 500;
  cv::Mat out;
  mapper.mapDepthFrameToRGBSpace_(depth, rgb, out);
  EXPECT_EQ(out.at<cv::Vec3b>(100, 100), cv::Vec3b(10, 20, 30));
  // Both pixels land at non-zero positions and get their colour, yet no position is recorded and
  // the z-buffer keeps its empty value. Code that reads these two after an unfiltered run finds no
  // landings in them.
  EXPECT_EQ(cv::countNonZero(mapper.rgb_coords_.reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(mapper.zbuffer_ != 65535), 0);
}

TEST_F(SmallFrames, LandingOutsideLeavesNothing) {
  // Colour column = depth column - 100 + 0.5 before truncation toward zero:
  // depth columns 99 and 100 both reach colour column 0, columns below 99 miss.
  install(mapper, exactCalibration(640, 480, -100.0), 0);
  depth.setTo(1000);
  ir.setTo(3);
  cv::Mat out, dOut, iOut;
  mapper.mapDepthFrameToRGBSpace_(depth, rgb, out);
  // The end of colRange is exclusive, so this covers columns 0 to 98, the ones that miss.
  EXPECT_EQ(cv::countNonZero(out.colRange(0, 99).reshape(1)), 0);
  EXPECT_EQ(out.at<cv::Vec3b>(5, 99), cv::Vec3b(10, 20, 30));
  mapper.mapRGBFrameToDepthIRSpace(depth, ir, rgb, dOut, iOut, cv::Mat());
  // A miss is recorded as (-1, -1), not as the computed position. Column 98 gives 98 - 100 + 0.5 =
  // -1.5, truncated to -1 and outside; column 99 gives -0.5, truncated to 0; column 639 gives
  // 539.5, so 539.
  EXPECT_EQ(mapper.rgb_coords_.at<cv::Vec2i>(5, 98), cv::Vec2i(-1, -1));
  EXPECT_EQ(mapper.rgb_coords_.at<cv::Vec2i>(5, 99), cv::Vec2i(0, 5));
  EXPECT_EQ(mapper.rgb_coords_.at<cv::Vec2i>(5, 639), cv::Vec2i(539, 5));
  EXPECT_EQ(dOut.at<uint16_t>(5, 539), 1000);
  // The rightmost landing is column 539 and a splat reaches only to the left of it, so everything
  // from column 540 on stays zero.
  EXPECT_EQ(cv::countNonZero(dOut.colRange(540, 640)), 0);
  EXPECT_EQ(cv::countNonZero(iOut.colRange(540, 640)), 0);
}

TEST_F(SmallFrames, OutputsAreNewImages) {
  depth.setTo(1000);
  cv::Mat dOut(480, 640, CV_16UC1, cv::Scalar(4242)), iOut;
  // Copying a Mat shares its pixels. If the mapping wrote into the buffer passed in, the 4242s
  // would vanish here as well, although the size and type already fit.
  const cv::Mat alias = dOut;  // someone else still looks at the old image
  mapper.mapRGBFrameToDepthIRSpace(depth, ir, rgb, dOut, iOut, cv::Mat());
  EXPECT_EQ(cv::countNonZero(alias != 4242), 0);
  EXPECT_NE(dOut.data, alias.data);
  EXPECT_EQ(dOut.at<uint16_t>(10, 10), 1000);
}

// ---- Argument checks ----

using Op = std::function<void(CoordinateMapper&, cv::Mat&)>;

// One refused call. The message is compared with the text of the failed condition word for word,
// so rewording a check in the mapper needs the same change here.
struct CheckCase {
  const char* name;
  Op op;
  const char* message;  // nullptr: only the code is fixed
};

std::string checkName(const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; }
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ArgumentChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ArgumentChecks, RefusedBeforeAnythingChanges) {
  CoordinateMapper m;
  install(m, exactCalibration(640, 480), 0);
  m.table_stale_ = false;
  m.InitRegisterParam();
  const cv::Mat coords(2, 2, CV_32SC2, cv::Scalar(9, 9));
  m.rgb_coords_ = coords;
  // Neither size nor type fits the result of any operation tested here, so preparing the output
  // before the checks would replace this buffer and be noticed.
  cv::Mat out(3, 3, CV_8UC1, cv::Scalar(5));
  const uchar* before = out.data;
  // Caught by hand because code and text of the exception both matter; EXPECT_THROW would only
  // look at its type. Code -215 is OpenCV's failed assertion.
  try {
    GetParam().op(m, out);
    ADD_FAILURE() << "accepted";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, -215);
    if (GetParam().message) {
      EXPECT_EQ(e.err, GetParam().message);
    }
  }
  EXPECT_EQ(out.data, before);
  EXPECT_EQ(out.at<uchar>(1, 1), 5);
  EXPECT_EQ(m.rgb_coords_.data, coords.data);
  // No mapping has succeeded on this mapper yet, so an allocated z-buffer could only come from the
  // refused call.
  EXPECT_TRUE(m.zbuffer_.empty());
}

// Rows before columns. The content is never examined in these tests, so any constant would do.
cv::Mat img(int rows, int cols, int type) { return cv::Mat(rows, cols, type, cv::Scalar::all(1)); }

// The operations working through the table want three colour channels and those working through
// the homography want four, so each is given the other's format. Some cases hold more than one bad
// argument and thereby fix which check comes first.
INSTANTIATE_TEST_SUITE_P(
    Checks, ArgumentChecks,
    ::testing::Values(
        CheckCase{"ColourOnDepthFourChannels",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapDepthFrameToRGBSpace_(img(480, 640, CV_16UC1), img(480, 640, CV_8UC4), o);
                  },
                  "!input_rgb.empty() && input_rgb.type() == CV_8UC3"},
        CheckCase{"ColourOnDepthSignedDepth",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapDepthFrameToRGBSpace_(img(480, 640, CV_16SC1), img(480, 640, CV_8UC3), o);
                  },
                  "!input_depth.empty() && input_depth.type() == CV_16UC1"},
        CheckCase{"ColourOnDepthWrongDepthSize",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapDepthFrameToRGBSpace_(img(640, 480, CV_16UC1), img(480, 640, CV_8UC3), o);
                  },
                  nullptr},
        CheckCase{"DepthIrFourChannels",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    cv::Mat ir;
                    m.mapRGBFrameToDepthIRSpace(img(480, 640, CV_16UC1), img(480, 640, CV_16UC1),
                                                img(480, 640, CV_8UC4), o, ir, cv::Mat());
                  },
                  "!input_rgb.empty() && input_rgb.type() == CV_8UC3"},
        CheckCase{"DepthIrEmptyIr",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    cv::Mat ir;
                    // The colour picture is wrong here too, but the expected message names the IR,
                    // so the IR has to be checked before the colour.
                    m.mapRGBFrameToDepthIRSpace(img(480, 640, CV_16UC1), cv::Mat(), img(480, 640, CV_8UC4), o,
                                                ir, cv::Mat());
                  },
                  "!input_ir.empty() && input_ir.type() == CV_16UC1"},
        CheckCase{"DepthIrEmptyDepth",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    cv::Mat ir;
                    // With all three inputs empty, the depth is the one reported, which puts its
                    // check first.
                    m.mapRGBFrameToDepthIRSpace(cv::Mat(), cv::Mat(), cv::Mat(), o, ir, cv::Mat());
                  },
                  "!input_depth.empty() && input_depth.type() == CV_16UC1"},
        CheckCase{"DepthIrSmallerIr",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    cv::Mat ir;
                    m.mapRGBFrameToDepthIRSpace(img(480, 640, CV_16UC1), img(240, 320, CV_16UC1),
                                                img(480, 640, CV_8UC3), o, ir, cv::Mat());
                  },
                  nullptr},
        CheckCase{"HomographyColourThreeChannels",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapDepthFrameToRGBSpace(img(480, 640, CV_16UC1), img(480, 640, CV_8UC3), o);
                  },
                  "!input_rgb.empty() && input_rgb.type() == CV_8UC4"},
        CheckCase{"HomographyDepthThreeChannels",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapRGBFrameToDepthSpace(img(480, 640, CV_16UC1), img(480, 640, CV_8UC3), o);
                  },
                  "!input_rgb.empty() && input_rgb.type() == CV_8UC4"},
        CheckCase{"HomographyDepthFloat",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapRGBFrameToDepthSpace(img(480, 640, CV_32FC1), img(480, 640, CV_8UC4), o);
                  },
                  "!input_depth.empty() && input_depth.type() == CV_16UC1"},
        CheckCase{"HomographyIrEmpty",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapRGBFrameToIRSpace(cv::Mat(), img(480, 640, CV_8UC4), o);
                  },
                  "!input_ir.empty() && input_ir.type() == CV_16UC1"},
        CheckCase{"HomographyIrThreeChannels",
                  [](CoordinateMapper& m, cv::Mat& o) {
                    m.mapRGBFrameToIRSpace(img(480, 640, CV_16UC1), img(480, 640, CV_8UC3), o);
                  },
                  "!input_rgb.empty() && input_rgb.type() == CV_8UC4"}),
    checkName);

TEST(FrameMappingChecks, UncalibratedMapperRefusesTableMapping) {
  CoordinateMapper m;
  cv::Mat out;
  // Formats and sizes are valid here, so the missing calibration is the only reason left to
  // refuse.
  EXPECT_THROW(m.mapDepthFrameToRGBSpace_(img(480, 640, CV_16UC1), img(480, 640, CV_8UC3), out),
               cv::Exception);
  EXPECT_TRUE(out.empty());
}

// ---- Homography-based operations ----

TEST(HomographyMapping, ResizeFallbackWithoutHomography) {
  CoordinateMapper m;
  install(m, test::sensorCalibration(false, 640, 480), 0);
  const cv::Mat depth = test::sceneDepth(480, 640), ir = test::sceneIr(480, 640);
  const cv::Mat rgba = test::sceneColour(720, 1280, CV_8UC4);
  cv::Mat expectDepth, expectIr, expectColour, out;
  // Scale factors of 0 make OpenCV derive them from the target size. Depth and IR are brought to
  // the colour size and colour to the depth size, which is the shape each operation must return.
  cv::resize(depth, expectDepth, rgba.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(ir, expectIr, rgba.size(), 0, 0, cv::INTER_LINEAR);
  cv::resize(rgba, expectColour, depth.size(), 0, 0, cv::INTER_LINEAR);
  m.mapRGBFrameToDepthSpace(depth, rgba, out);
  EXPECT_TRUE(identical(out, expectDepth));
  m.mapRGBFrameToIRSpace(ir, rgba, out);
  EXPECT_TRUE(identical(out, expectIr));
  m.mapDepthFrameToRGBSpace(depth, rgba, out);
  EXPECT_TRUE(identical(out, expectColour));
  EXPECT_FALSE(identical(out, cv::Mat::zeros(out.size(), out.type())));
}

TEST(HomographyMapping, WarpsWithFittedHomography) {
  CoordinateMapper m;
  install(m, test::identityCalibration(640, 480), 0);
  // Colour pixel = depth pixel + (5, 3).
  m.homography_ = (cv::Mat_<double>(3, 3) << 1, 0, 5, 0, 1, 3, 0, 0, 1);
  // Matrix and flag belong together: with the flag unset, the operations scale the image and
  // ignore the matrix.
  m.homography_valid_ = true;
  cv::Mat depth = test::sceneDepth(480, 640);
  // Two neighbouring pixels on either side of the limit: 10 is still blacked out, 11 is the first
  // depth that keeps its colour.
  depth.at<uint16_t>(200, 200) = 10;
  depth.at<uint16_t>(201, 200) = 11;
  const cv::Mat rgba = test::sceneColour(480, 640, CV_8UC4);
  cv::Mat colour, warpedDepth;
  m.mapDepthFrameToRGBSpace(depth, rgba, colour);
  // Mat::at takes row before column, so the offset (5, 3) adds 3 to the first index and 5 to the
  // second: (201, 200) reads the colour at (204, 205).
  EXPECT_EQ(colour.at<cv::Vec4b>(201, 200), rgba.at<cv::Vec4b>(204, 205));
  EXPECT_EQ(colour.at<cv::Vec4b>(200, 200), cv::Vec4b(0, 0, 0, 0)) << "depth of 10 mm or less is blacked out";
  EXPECT_EQ(colour.at<cv::Vec4b>(479, 639), cv::Vec4b(0, 0, 0, 0)) << "outside the colour image";
  m.mapRGBFrameToDepthSpace(depth, rgba, warpedDepth);
  // Here the depth moves the other way, from (100, 100) to (103, 105). The output pixel (0, 0)
  // would need depth from row -3 and column -5, outside the image, and is zero.
  EXPECT_EQ(warpedDepth.at<uint16_t>(103, 105), depth.at<uint16_t>(100, 100));
  EXPECT_EQ(warpedDepth.at<uint16_t>(0, 0), 0);
  // The output buffer is reused when it already fits.
  const uchar* kept = warpedDepth.data;
  // The depth image serves as IR because both are 16-bit with one channel, so the output buffer
  // fits. Callers holding another reference to that buffer see it change, unlike with
  // mapRGBFrameToDepthIRSpace, which returns new images.
  m.mapRGBFrameToIRSpace(depth, rgba, warpedDepth);
  EXPECT_EQ(warpedDepth.data, kept);
}

}  // namespace
}  // namespace tarnel
