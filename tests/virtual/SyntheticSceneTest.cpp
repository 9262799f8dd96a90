// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Synthetic scene: known depths, landscape orientation, and colour rendered consistently with
// the calibration (what a correct registration relies on).
#include <gtest/gtest.h>

#include <cmath>

#include "model/SyntheticScene.h"

namespace tarnel::virt {
namespace {

// Independent pinhole projection in portrait coordinates: depth pixel (u, v) at depth z ->
// colour pixel, through the raw calibration arrays.
void projectPortrait(const Calibration& c, double u, double v, double z, double scale, double* cu,
                     double* cv) {
  const double X = (u - c.depthIntrinsic[2]) / c.depthIntrinsic[0] * z;
  const double Y = (v - c.depthIntrinsic[5]) / c.depthIntrinsic[4] * z;
  const double* R = c.rotation.data();
  const double* t = c.translation.data();
  const double Xc = R[0] * X + R[1] * Y + R[2] * z + t[0];
  const double Yc = R[3] * X + R[4] * Y + R[5] * z + t[1];
  const double Zc = R[6] * X + R[7] * Y + R[8] * z + t[2];
  *cu = c.rgbIntrinsic[0] * scale * Xc / Zc + c.rgbIntrinsic[2] * scale;
  *cv = c.rgbIntrinsic[4] * scale * Yc / Zc + c.rgbIntrinsic[5] * scale;
}

class SyntheticSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scene = new SyntheticScene(Calibration::Default()); }
  static void TearDownTestSuite() { delete scene; }
  static SyntheticScene* scene;
};
SyntheticScene* SyntheticSceneTest::scene = nullptr;

TEST_F(SyntheticSceneTest, EveryPixelSeesASurfaceWithinTheNearRange) {
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      ASSERT_NE(scene->objectAt(x, y), SyntheticScene::kNone);
      ASSERT_GT(scene->depthMm(x, y), 1000);
      ASSERT_LE(scene->depthMm(x, y), 2500);
      ASSERT_LE(scene->irCode(x, y), 4095);
    }
}

TEST_F(SyntheticSceneTest, KnownObjectsAtKnownPlaces) {
  const auto& K = scene->calibration().depthIntrinsic;
  // Landscape pixel of a portrait point (u, v): x = 639 - v, y = u.
  auto at = [&](double X, double Y, double Z, int* x, int* y) {
    const double u = K[0] * X / Z + K[2], v = K[4] * Y / Z + K[5];
    *x = 639 - static_cast<int>(std::lround(v));
    *y = static_cast<int>(std::lround(u));
  };
  int x, y;
  at(0, -900, 2500, &x, &y);  // upper middle of the wall
  EXPECT_EQ(scene->objectAt(x, y), SyntheticScene::kWall);
  EXPECT_EQ(scene->depthMm(x, y), 2500);
  at(-350, 300, 1200, &x, &y);  // front face of the box
  EXPECT_EQ(scene->objectAt(x, y), SyntheticScene::kBox);
  EXPECT_EQ(scene->depthMm(x, y), 1200);
  at(300, 450, 1450, &x, &y);  // nearest point of the sphere
  EXPECT_EQ(scene->objectAt(x, y), SyntheticScene::kSphere);
  EXPECT_NEAR(scene->depthMm(x, y), 1450, 2);
  at(0, 800, 2000, &x, &y);  // floor in front of the wall
  EXPECT_EQ(scene->objectAt(x, y), SyntheticScene::kFloor);
  EXPECT_NEAR(scene->depthMm(x, y), 2000, 5);  // slanted: the pixel centre is a little off
}

TEST_F(SyntheticSceneTest, IrShowsTheTexture) {
  // Neighbouring wall squares differ in brightness.
  int minIr = 4096, maxIr = 0;
  for (int x = 440; x < 640; ++x) {  // upper part of the portrait view
    if (scene->objectAt(x, 100) != SyntheticScene::kWall) continue;
    minIr = std::min<int>(minIr, scene->irCode(x, 100));
    maxIr = std::max<int>(maxIr, scene->irCode(x, 100));
  }
  EXPECT_GT(maxIr - minIr, 200);
}

TEST_F(SyntheticSceneTest, ColourPixelOfMatchesPinholeReference) {
  for (int y = 20; y < 480; y += 60)
    for (int x = 20; x < 640; x += 60) {
      double cx, cy;
      ASSERT_TRUE(scene->colourPixelOf(x, y, 1920, 1080, &cx, &cy));
      double cu, cv;
      projectPortrait(scene->calibration(), y, 639 - x, scene->depthMm(x, y), 1.0, &cu, &cv);
      EXPECT_NEAR(cx, 1919 - cv, 1e-6);
      EXPECT_NEAR(cy, cu, 1e-6);
    }
}

TEST_F(SyntheticSceneTest, ColourAlignsWithDepthThroughTheCalibration) {
  // Away from object edges the colour pixel a depth pixel projects to sees the same object.
  for (int w : {640, 1920}) {
    const int h = w * 9 / 16;
    int checked = 0, agree = 0;
    for (int y = 0; y < 480; y += 7)
      for (int x = 0; x < 640; x += 7) {
        const auto obj = scene->objectAt(x, y);
        bool interior = true;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) {
            const int xx = std::clamp(x + dx, 0, 639), yy = std::clamp(y + dy, 0, 479);
            interior &= scene->objectAt(xx, yy) == obj;
          }
        double cx, cy;
        if (!interior || !scene->colourPixelOf(x, y, w, h, &cx, &cy)) continue;
        const int ix = static_cast<int>(std::lround(cx)), iy = static_cast<int>(std::lround(cy));
        if (ix < 0 || iy < 0 || ix >= w || iy >= h) continue;
        ++checked;
        agree += scene->colourObjectAt(ix, iy, w, h) == obj;
      }
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(agree, checked) << w;
  }
}

TEST_F(SyntheticSceneTest, ColourImageCachedPerSize) {
  const auto a = scene->colourImage(640, 360);
  const auto b = scene->colourImage(640, 360);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->size(), 640u * 360 * 3);
  // Box is red, sphere green where they are seen.
  int red = 0, green = 0;
  for (int y = 0; y < 360; y += 4)
    for (int x = 0; x < 640; x += 4) {
      const uint8_t* p = a->data() + (static_cast<size_t>(y) * 640 + x) * 3;
      const auto obj = scene->colourObjectAt(x, y, 640, 360);
      if (obj == SyntheticScene::kBox && p[0] > 2 * p[1]) ++red;
      if (obj == SyntheticScene::kSphere && p[1] > p[0] && p[1] > p[2]) ++green;
    }
  EXPECT_GT(red, 50);
  EXPECT_GT(green, 50);
}

TEST(SyntheticSceneDistortion, DistortedCalibrationStaysConsistent) {
  Calibration c = Calibration::Default();
  c.depthDistortion = {-0.08, 0.02, 0.001, -0.0005, 0, 0, 0, 0};
  c.rgbDistortion = {0.05, -0.01, 0, 0, 0, 0, 0, 0};
  SyntheticScene s(c);
  int checked = 0, agree = 0;
  for (int y = 10; y < 480; y += 11)
    for (int x = 10; x < 640; x += 11) {
      const auto obj = s.objectAt(x, y);
      if (s.objectAt(x - 4, y) != obj || s.objectAt(x + 4, y) != obj || s.objectAt(x, y - 4) != obj ||
          s.objectAt(x, y + 4) != obj)
        continue;
      double cx, cy;
      if (!s.colourPixelOf(x, y, 640, 360, &cx, &cy)) continue;
      const int ix = static_cast<int>(std::lround(cx)), iy = static_cast<int>(std::lround(cy));
      if (ix < 0 || iy < 0 || ix >= 640 || iy >= 360) continue;
      ++checked;
      agree += s.colourObjectAt(ix, iy, 640, 360) == obj;
    }
  EXPECT_GT(checked, 500);
  EXPECT_EQ(agree, checked);
}

}  // namespace
}  // namespace tarnel::virt
