// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The auto-exposure check's three thresholds at their exact edges: the luma
// window of a well exposed block (101 ... 179), the count that makes a block
// near (more than 70 % of it), and the top of the gain level's band (a mean
// depth of 60 x level + 380 leaves the band).
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <vector>

#include "../protocol/ProtocolRig.h"
#include "preview/Bt601Luma.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"

namespace tarnel::test {
namespace {

UVCPreview::DvFrame frameOf(cv::Mat& m) { return {m.cols, m.rows, m.data}; }

// The check runs on every fifth call.
int fifthCall(UVCPreview& e, cv::Mat& depth, cv::Mat& colour) {
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(e.mappingStage().autoExposure().Velmar_Box_Test(frameOf(depth), frameOf(colour)), -1);
  return e.mappingStage().autoExposure().Velmar_Box_Test(frameOf(depth), frameOf(colour));
}

// Block (j, k) of the 5 x 5 grid over the central 60 % of a width x height picture.
cv::Rect block(int width, int height, int j, int k) {
  const int bh = static_cast<int>(height * 0.6 / 5), bw = static_cast<int>(width * 0.6 / 5);
  const int sh = static_cast<int>((height - height * 0.6) * 0.5),
            sw = static_cast<int>((width - width * 0.6) * 0.5);
  return cv::Rect(sw + k * bw, sh + j * bh, bw, bh);
}

// A grey level whose luma is exactly `want`.
uint8_t greyOfLuma(int want) {
  for (int v = 0; v < 256; ++v) {
    const auto g = static_cast<uint8_t>(v);
    if (Bt601Luma(g, g, g) == want) return g;
  }
  ADD_FAILURE() << "no grey of luma " << want;
  return 0;
}

TEST(AutoExposureEdges, LumaWindowIs101To179) {
  struct Case {
    int luma;
    int result;  // 0: well exposed, nothing sent; 1: a weight matrix is sent
  };
  for (const Case& c : {Case{100, 1}, Case{101, 0}, Case{179, 0}, Case{180, 1}}) {
    SCOPED_TRACE(c.luma);
    ProtocolRig rig(Transport::V4l2);
    ASSERT_EQ(rig.prepare(), 0);
    UVCPreview& e = *rig.engine;
    e.setTofAecEnabled(false);
    e.recordRgbAecEnabled(true);
    cv::Mat depth(640, 480, CV_16UC1, cv::Scalar(2000));
    depth(block(480, 640, 1, 2)).setTo(800);
    const uint8_t g = greyOfLuma(c.luma);
    cv::Mat colour(640, 480, CV_8UC3, cv::Scalar(g, g, g));
    EXPECT_EQ(fifthCall(e, depth, colour), c.result);
    e.waitWeightMatrixSenders();
  }
}

TEST(AutoExposureEdges, ABlockIsNearAboveSeventyPercent) {
  // 50 x 42: blocks of 6 x 5 pixels, so 70 % of a block is exactly 21 pixels.
  constexpr int kWidth = 50, kHeight = 42;
  const cv::Rect b = block(kWidth, kHeight, 2, 2);
  ASSERT_EQ(b.width * b.height, 30);
  for (int counted : {21, 22}) {
    SCOPED_TRACE(counted);
    ProtocolRig rig(Transport::V4l2);
    ASSERT_EQ(rig.prepare(), 0);
    UVCPreview& e = *rig.engine;
    e.setTofAecEnabled(false);
    e.recordRgbAecEnabled(true);
    cv::Mat depth(kHeight, kWidth, CV_16UC1, cv::Scalar(2000));
    for (int i = 0; i < counted; ++i) depth.at<uint16_t>(b.y + i / b.width, b.x + i % b.width) = 800;
    cv::Mat colour(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0));  // dark: a near block asks for a matrix
    EXPECT_EQ(fifthCall(e, depth, colour), counted > 21 ? 1 : 0);
    e.waitWeightMatrixSenders();
  }
}

TEST(AutoExposureEdges, MeanAtTheTopOfTheBandMovesTheGain) {
  struct Case {
    uint16_t depth;
    int gain;  // 0: nothing sent
    uint32_t levelAfter;
  };
  // Level 0 keeps its gain for means 280 ... 379; 380 is level 1 (3500 / 15 + 500).
  for (const Case& c : {Case{379, 0, 0}, Case{380, 733, 1}}) {
    SCOPED_TRACE(c.depth);
    ProtocolRig rig(Transport::V4l2);
    ASSERT_EQ(rig.prepare(), 0);
    UVCPreview& e = *rig.engine;
    e.setTofAecEnabled(true);
    e.recordRgbAecEnabled(false);
    ASSERT_EQ(e.mappingStage().autoExposure().gainLevel(), 0u);  // a new engine starts at level 0
    cv::Mat depth(640, 480, CV_16UC1, cv::Scalar(0));
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) depth(block(480, 640, j, k)).setTo(cv::Scalar(c.depth));
    cv::Mat colour(640, 480, CV_8UC3, cv::Scalar(90, 90, 90));
    rig.model().clearCommands();
    EXPECT_EQ(fifthCall(e, depth, colour), 0);
    if (c.gain != 0) {
      EXPECT_EQ(e.getGmmGain(), c.gain);
    }
    EXPECT_EQ(rig.model().commands().empty(), c.gain == 0);
    EXPECT_EQ(e.mappingStage().autoExposure().gainLevel(), c.levelAfter);
  }
}

}  // namespace
}  // namespace tarnel::test
