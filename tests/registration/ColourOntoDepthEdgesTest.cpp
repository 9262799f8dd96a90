// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Colour onto depth where the fast passes take paths the scene tests do not:
// a colour width that is no multiple of the vector width, and occlusion steps
// kept from a frame of other bounds.
#include <gtest/gtest.h>

#include <string>

#include "ReferenceMapping.h"
#include "SyntheticScene.h"
#include "registration/CoordinateMapper.h"
#include "registration/RegistrationGlobals.h"

namespace tarnel {
namespace {

bool identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF) == 0.0;
}

class ColourOntoDepthEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = use_filter;
    use_filter = true;
  }
  void TearDown() override { use_filter = saved_; }

 private:
  bool saved_ = true;
};

// The z-buffer's five-column minimum runs eight columns at a time and
// finishes a row of any other width one column at a time: 363 and 365
// columns leave 3 and 5 for that tail, on the calling thread and with helpers.
TEST_F(ColourOntoDepthEdges, ColourWidthNotAMultipleOfEight) {
  for (const int cols : {363, 365}) {
    CoordinateMapper mapper;
    test::install(mapper, test::sensorCalibration(true, cols, 640), 1);
    const cv::Mat depth = test::sceneDepth(640, 480);
    const cv::Mat rgb = test::sceneColour(640, cols);
    for (const int helpers : {0, 3}) {
      mapper.setStripeHelpers(helpers);
      cv::Mat out;
      ASSERT_EQ(mapper.mapDepthFrameToRGBSpace_(depth, rgb, out), 1);
      const test::RefColourOnDepth ref = test::refMapDepthFrameToRGBSpace(mapper, depth, rgb, true);
      const std::string what = std::to_string(cols) + " columns, " + std::to_string(helpers) + " helpers";
      EXPECT_TRUE(identical(mapper.zbuffer_, ref.zbuffer)) << what;
      EXPECT_TRUE(identical(out, ref.output)) << what;
      // The last columns must be reached, or the tail would not be tested.
      EXPECT_GT(cv::countNonZero(ref.zbuffer.colRange(cols - 5, cols) != 65535), 100) << what;
    }
  }
}

// The occlusion steps are kept between frames while ratio and bounds stay:
// a lower bound moved down (the ratio and upper bound unchanged) must give
// the steps of the depths it now admits.
TEST_F(ColourOntoDepthEdges, StepsFollowALowerBoundMovedDown) {
  CoordinateMapper mapper;
  test::install(mapper, test::sensorCalibration(true, 360, 640), 1);
  const cv::Mat depth = test::sceneDepth(640, 480);
  const cv::Mat rgb = test::sceneColour(640, 360);
  mapper.occlusion_ratio_ = 0.05f;
  mapper.max_depth_ = 2000;
  for (const int lo : {1500, 200}) {
    mapper.min_depth_ = static_cast<uint16_t>(lo);
    cv::Mat out;
    ASSERT_EQ(mapper.mapDepthFrameToRGBSpace_(depth, rgb, out), 1);
    const test::RefColourOnDepth ref = test::refMapDepthFrameToRGBSpace(mapper, depth, rgb, true);
    EXPECT_TRUE(identical(out, ref.output)) << "lower bound " << lo;
  }
  // Depths between the two bounds are in the scene and keep their colour.
  EXPECT_GT(cv::countNonZero((depth > 200) & (depth <= 1500)), 10000);
}

}  // namespace
}  // namespace tarnel
