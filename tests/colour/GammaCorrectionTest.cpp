// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the brightness correction: the sample, the exponent, the table and the picture geometry.
#include "colour/GammaCorrection.h"

#include <gtest/gtest.h>

#include <vector>

#include "ColourTestSupport.h"

namespace tarnel {
namespace {

TEST(GammaTable, SquareRootCurveForTheSmallestExponent) {
  uint8_t table[256];
  GammaTable(0.5f, table);
  EXPECT_EQ(0, table[0]);
  EXPECT_EQ(16, table[1]);
  EXPECT_EQ(128, table[64]);
  EXPECT_EQ(181, table[128]);
  EXPECT_EQ(226, table[200]);
  EXPECT_EQ(255, table[255]);
}

TEST(GammaTable, ExponentOneIsTheIdentityAndLargerOnesDarken) {
  uint8_t identity[256], darker[256];
  GammaTable(1.0f, identity);
  GammaTable(1.25f, darker);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(i, identity[i]);
    EXPECT_LE(darker[i], i);
  }
  EXPECT_EQ(255, darker[255]);
  EXPECT_EQ(0, darker[0]);
}

// A 640 x 360 picture: `outside` everywhere, `inside` on rows [rowBegin, rowEnd).
struct ExponentCase {
  const char* name;
  uint8_t outside[3];
  uint8_t inside[3];
  int rowBegin, rowEnd;
  float expected;  // exponent
};

class GammaExponentCases : public ::testing::TestWithParam<ExponentCase> {};

TEST_P(GammaExponentCases, FollowsTheSample) {
  const ExponentCase& c = GetParam();
  auto picture = test::uniformPicture(640, 360, c.outside[0], c.outside[1], c.outside[2]);
  for (int r = c.rowBegin; r < c.rowEnd; ++r)
    for (int x = 0; x < 640; ++x)
      for (int k = 0; k < 3; ++k) picture[(static_cast<size_t>(r) * 640 + x) * 3 + k] = c.inside[k];
  const float gamma = GammaExponent(picture.data(), 640, 360);
  EXPECT_NEAR(c.expected, gamma, 1e-5);
}

// Sample of 640 x 360: rows 72..323 every 5th, columns 106..533 every 5th (51 x 86 = 4386 pixels);
// with every sampled pixel counted the mean is sum / 4387, the count starting at 1.
constexpr float kFull = 4386.0f / 4387.0f;

INSTANTIATE_TEST_SUITE_P(
    Cases, GammaExponentCases,
    ::testing::Values(ExponentCase{"AllBlack", {0, 0, 0}, {0, 0, 0}, 0, 0, 0.5f},
                      ExponentCase{"Grey200TooBright", {200, 200, 200}, {200, 200, 200}, 0, 0, 0.5f},
                      ExponentCase{"Grey128", {128, 128, 128}, {128, 128, 128}, 0, 0, kFull},
                      ExponentCase{"Grey160", {160, 160, 160}, {160, 160, 160}, 0, 0, 1.25f * kFull},
                      // m = 15*5 + 75*178 + 38*189 = 20607 counts (m / 128 = 160); 20608 does not.
                      ExponentCase{"UpperLimitCounts", {5, 178, 189}, {5, 178, 189}, 0, 0, 1.25f * kFull},
                      ExponentCase{"AboveUpperLimit", {5, 177, 191}, {5, 177, 191}, 0, 0, 0.5f},
                      // A byte below 5 disqualifies the pixel; 5 does not (m / 128 = 88).
                      ExponentCase{"ByteFourExcluded", {4, 100, 100}, {4, 100, 100}, 0, 0, 0.5f},
                      ExponentCase{"ByteFiveCounts", {5, 100, 100}, {5, 100, 100}, 0, 0, 88.0f / 128 * kFull},
                      // Only rows 72 .. 323 are sampled.
                      ExponentCase{"GreyBelowTheSample", {0, 0, 0}, {128, 128, 128}, 324, 360, 0.5f},
                      ExponentCase{"GreyAboveTheSample", {0, 0, 0}, {128, 128, 128}, 0, 72, 0.5f},
                      ExponentCase{"GreyInTheSample", {0, 0, 0}, {128, 128, 128}, 72, 324, kFull}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GammaCorrection, AllBlackPictureGetsTheSquareRootCurve) {
  std::vector<uint8_t> picture(640 * 360 * 3, 0);
  // Markers on row 0, outside the sample, so the picture still counts as all black.
  const uint8_t markers[] = {1, 64, 128, 255};
  for (int i = 0; i < 4; ++i) picture[i] = markers[i];
  GammaCorrection(reinterpret_cast<char*>(picture.data()), 2, 480, 640);
  EXPECT_EQ(16, picture[0]);
  EXPECT_EQ(128, picture[1]);
  EXPECT_EQ(181, picture[2]);
  EXPECT_EQ(255, picture[3]);
  for (size_t i = 4; i < picture.size(); ++i) ASSERT_EQ(0, picture[i]);
}

TEST(GammaCorrection, UniformGrey200IsBrightened) {
  auto picture = test::uniformPicture(640, 360, 200, 200, 200);
  GammaCorrection(reinterpret_cast<char*>(picture.data()), 2, 480, 640);
  for (uint8_t b : picture) ASSERT_EQ(226, b);
}

// Which bytes are corrected: 640 x 360 at index 2, otherwise the colour output size.
struct GeometryCase {
  int resolution;
  uint16_t outWidth, outHeight;
  size_t correctedBytes;
};

class GammaGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GammaGeometry, CorrectsExactlyThePicture) {
  const GeometryCase c = GetParam();
  std::vector<uint8_t> buffer(kColourWorkFrameBytes, 200);
  GammaCorrection(reinterpret_cast<char*>(buffer.data()), c.resolution, c.outWidth, c.outHeight);
  for (size_t i = 0; i < c.correctedBytes; ++i) ASSERT_EQ(226, buffer[i]) << "byte " << i;
  for (size_t i = c.correctedBytes; i < buffer.size(); ++i) ASSERT_EQ(200, buffer[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, GammaGeometry,
                         ::testing::Values(GeometryCase{2, 1080, 1920, 640u * 360 * 3},
                                           GeometryCase{0, 1080, 1920, 1920u * 1080 * 3},
                                           GeometryCase{1, 1280, 720, 1280u * 720 * 3},
                                           // Larger than the buffer: left alone.
                                           GeometryCase{0, 4000, 3000, 0}));

}  // namespace
}  // namespace tarnel
