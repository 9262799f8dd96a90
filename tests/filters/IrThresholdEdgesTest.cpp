// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The IR filter's threshold over the blurred depth at the edges of its three
// pieces: 300 below 500 mm, falling to 100 at 1000 mm, then to 50 at 2000 mm.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "filters/ImageFilters.h"

namespace tarnel {
namespace {

TEST(IrThresholdEdges, ThresholdPiecesMeetAtTheirEdges) {
  const struct {
    uint16_t depth;
    uint16_t threshold;  // the IR level that keeps the pixel at full strength
  } cases[] = {{0, 300}, {450, 300}, {499, 300}, {500, 300}, {750, 200}, {999, 101}, {1000, 100}, {1500, 75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    for (const bool below : {true, false}) {
      ImageFilters f;
      cv::Mat depth(20, 20, CV_16UC1, cv::Scalar(c.depth));
      depth.at<uint16_t>(0, 0) = 9000;  // the maximum, far from the probe
      cv::Mat ir(20, 20, CV_16UC1, cv::Scalar(1000));
      ir.at<uint16_t>(12, 12) = static_cast<uint16_t>(below ? c.threshold - 1 : c.threshold);
      f.ApplyIRFilter(depth, ir, 225);
      EXPECT_EQ(depth.at<uint16_t>(12, 12), below ? 9000 : c.depth) << (below ? "below" : "at");
    }
  }
}

}  // namespace
}  // namespace tarnel
