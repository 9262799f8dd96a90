// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the fused bilinear scale and turn against cv::resize followed by transpose and flip.
#include "colour/CutScaleRotate.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace tarnel {
namespace {

struct ScaleCase {
  const char* name;
  int srcWidth, srcHeight, dstWidth, dstHeight;
  bool allowAvx2;
  bool expectFused;  // on x86 with SSE2 the 3:4 scale has the fused form
};

class CutScaleRotateCases : public ::testing::TestWithParam<ScaleCase> {};

// A cut-out of a larger random picture (rows padded), as the colour stage passes it.
TEST_P(CutScaleRotateCases, EqualsResizeThenTurn) {
  const ScaleCase& c = GetParam();
  cv::Mat whole(c.srcHeight + 4, c.srcWidth + 160, CV_8UC3);
  CutScaleRotate scaler(c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, c.allowAvx2);
#if defined(__SSE2__)
  EXPECT_EQ(c.expectFused, scaler.fused());
#endif
  if (!c.allowAvx2) {
    EXPECT_FALSE(scaler.usesAvx2());
  }
  for (int seed = 1; seed <= 3; ++seed) {
    cv::RNG rng(seed);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    if (seed == 3) whole.setTo(cv::Scalar(255, 255, 255));  // the largest sums
    const cv::Mat in = whole(cv::Rect(80, 2, c.srcWidth, c.srcHeight));
    cv::Mat scaled, expected;
    cv::resize(in, scaled, cv::Size(c.dstWidth, c.dstHeight), 0, 0, cv::INTER_LINEAR);
    cv::transpose(scaled, expected);
    cv::flip(expected, expected, 0);
    std::vector<uint8_t> out(static_cast<size_t>(c.dstWidth) * c.dstHeight * 3 + 16, 0x5A);
    scaler.run(in.data, in.step, out.data());
    ASSERT_EQ(0, std::memcmp(expected.data, out.data(), expected.total() * 3)) << "seed " << seed;
    for (size_t i = expected.total() * 3; i < out.size(); ++i) ASSERT_EQ(0x5A, out[i]) << "written past the picture";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutScaleRotateCases,
    ::testing::Values(ScaleCase{"ColourCut", 480, 360, 640, 480, true, true},
                      ScaleCase{"ColourCutSse2", 480, 360, 640, 480, false, true},
                      ScaleCase{"SmallThreeToFour", 24, 18, 32, 24, true, true},
                      // Columns 3:4 but rows not: the vertical pass runs pixel by pixel.
                      ScaleCase{"RowsNotPeriodic", 480, 360, 640, 400, true, true},
                      // Weights that are not multiples of 16: cv::resize does it all.
                      ScaleCase{"OtherScale", 480, 360, 600, 470, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnel
