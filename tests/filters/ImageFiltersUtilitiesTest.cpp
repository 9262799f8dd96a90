// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth analysis utilities of ImageFilters: real depth, IR filter, colour and
// normal maps, angle filter and the point cloud.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "FilterReference.h"
#include "filters/ImageFilters.h"
#include "filters/PointCloudRow.h"

namespace tarnel {
namespace {

using test::Identical;
using test::RandomDepth;

TEST(ComputeRealDepth, PrincipalPointAndBounds) {
  ImageFilters f;  // bounds 0 .. 2100
  cv::Mat depth(5, 7, CV_16UC1, cv::Scalar(1000));
  depth.at<uint16_t>(2, 3) = 2100;  // principal point, at the upper bound
  // The raw depth is what gets compared with the bound. At this corner the root is sqrt(1 + 2.25 +
  // 0.25) = 1.87, so a check after the division would see about 1123 and keep the pixel.
  depth.at<uint16_t>(0, 0) = 2101;
  depth.at<uint16_t>(4, 6) = 60000;
  f.ComputeRealDepth(depth, 2.0f, 4.0f, 3.0f, 2.0f);
  EXPECT_EQ(depth.at<uint16_t>(2, 3), 2100);  // root is 1
  EXPECT_EQ(depth.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(depth.at<uint16_t>(4, 6), 0);
  // (row 2, column 5): a = 0.5, dx = 2 -> root sqrt(2).
  EXPECT_EQ(depth.at<uint16_t>(2, 5), static_cast<uint16_t>(1000.0f / std::sqrt(2.0f)));
  // (row 0, column 3): b = 0.25, dy = 2 -> root sqrt(1.25).
  EXPECT_EQ(depth.at<uint16_t>(0, 3), static_cast<uint16_t>(1000.0f / std::sqrt(1.25f)));
}

TEST(ComputeRealDepth, LowerBoundAndZeroFocalLength) {
  ImageFilters f;
  f.SetMode(CAMERA_MODE_0_NEAR);  // 1 .. 1450
  cv::Mat depth(1, 3, CV_16UC1);
  depth.at<uint16_t>(0, 0) = 0;
  depth.at<uint16_t>(0, 1) = 1;
  depth.at<uint16_t>(0, 2) = 1000;
  // A focal length of 0 counts as 1 instead of being divided by. Column 1 is the principal point,
  // so its root is 1 and the depth 1, exactly on the lower bound, survives. Column 2 is one pixel
  // away and gives 1000 / sqrt(2), truncated to 707.
  f.ComputeRealDepth(depth, 0.0f, 0.0f, 1.0f, 0.0f);  // a = b = 1
  EXPECT_EQ(depth.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(depth.at<uint16_t>(0, 1), 1);
  EXPECT_EQ(depth.at<uint16_t>(0, 2), static_cast<uint16_t>(1000.0f / std::sqrt(2.0f)));
}

TEST(IrThreshold, TableValues) {
  ImageFilters f;
  const struct {
    int depth;
    uint16_t threshold;
  } cases[] = {{0, 300},   {499, 300}, {500, 300},  {501, 300}, {502, 300},
               {750, 200}, {999, 101}, {1000, 100}, {1500, 75}, {1999, 51}};
  // The expected values fall by 0.4 per depth unit from 500 to 1000 and by 0.05 from there on,
  // with any fraction rounded up: depth 999 gives 100.4 and so 101, depth 1999 gives 50.05 and so
  // 51.
  for (const auto& c : cases) EXPECT_EQ(f.mIrThreshold[c.depth], c.threshold) << c.depth;
}

TEST(ApplyIRFilter, StrengthZeroChangesNothing) {
  cv::RNG rng(11);
  ImageFilters f;
  cv::Mat depth = RandomDepth(rng, 30, 40, 1500, 1400, 0.1);
  // About three in ten IR pixels are 0, below any positive threshold, so a strength of 0 that
  // still filtered would show up in the depth.
  cv::Mat ir = RandomDepth(rng, 30, 40, 50, 50, 0.3);
  const cv::Mat before = depth.clone();
  f.ApplyIRFilter(depth, ir, 0);
  EXPECT_TRUE(Identical(depth, before));
}

TEST(ApplyIRFilter, WeakPixelsBecomeTheMaximum) {
  const struct {
    uint16_t depth, ir;
    int strength;
    bool replaced;
  } cases[] = {
      {300, 299, 225, true},  {300, 300, 225, false}, {1500, 74, 225, true},
      {1500, 75, 225, false}, {2500, 49, 225, true},  {2500, 50, 225, false},
      {300, 148, 112, true},  {300, 149, 112, false},  // k = 112/225, trunc(149.33) = 149
  };
  // A pixel is replaced when its IR value is strictly below the table threshold scaled by strength
  // / 225 and truncated. Each pair of cases straddles that limit: at depth 1500 the threshold is
  // 75, so 74 is replaced and 75 is kept.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " ir " << c.ir << " strength " << c.strength);
    ImageFilters f;
    cv::Mat depth(20, 20, CV_16UC1, cv::Scalar(c.depth));
    depth.at<uint16_t>(0, 0) = 9000;  // the maximum, far from the probe
    // An IR value of 1000 exceeds the largest table threshold, 300, so the probe at (12, 12) is
    // the only weak pixel. Its right-hand neighbour is checked below to show that the replacement
    // does not spread.
    cv::Mat ir(20, 20, CV_16UC1, cv::Scalar(1000));
    ir.at<uint16_t>(12, 12) = c.ir;
    f.ApplyIRFilter(depth, ir, c.strength);
    EXPECT_EQ(depth.at<uint16_t>(12, 12), c.replaced ? 9000 : c.depth);
    EXPECT_EQ(depth.at<uint16_t>(12, 13), c.depth);
  }
}

TEST(ApplyColorMap, SpanOfOneWhenBoundsMeet) {
  ImageFilters f;
  const uint16_t values[] = {0, 499, 500, 501, 600};
  // With both bounds at 500 the span becomes 1 and the level is (d - 500) * 255 with saturation:
  // 499 gives -255 and so 0, 501 gives 255, and 600 gives 25500 and so 255 again.
  const uint8_t scaled[] = {0, 0, 0, 255, 255};
  cv::Mat depth(1, 5, CV_16UC1);
  for (int i = 0; i < 5; ++i) depth.at<uint16_t>(0, i) = values[i];
  const cv::Mat& colours = f.ApplyColorMap(depth, 500.0, 500.0);
  // The returned reference is the member itself, so a later call on the same object overwrites
  // what the caller holds. Code that needs to keep a map has to clone it.
  EXPECT_EQ(&colours, &f.mColorMap);
  ASSERT_EQ(colours.type(), CV_8UC3);
  // The colour map is a lookup per pixel, so a two-pixel image holding 0 and 255 yields the two
  // colours this test can meet.
  cv::Mat lut(1, 2, CV_8UC1);
  lut.at<uint8_t>(0, 0) = 0;
  lut.at<uint8_t>(0, 1) = 255;
  cv::Mat rainbow;
  cv::applyColorMap(lut, rainbow, cv::COLORMAP_RAINBOW);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.mColorMap8u.at<uint8_t>(0, i), scaled[i]) << values[i];
    EXPECT_EQ(colours.at<cv::Vec3b>(0, i), rainbow.at<cv::Vec3b>(0, scaled[i] ? 1 : 0));
  }
  // An ordinary span scales linearly with saturation.
  f.ApplyColorMap(depth, 0.0, 1000.0);
  EXPECT_EQ(f.mColorMap8u.at<uint8_t>(0, 2), 128);  // 127.5 rounds up
  EXPECT_EQ(f.mColorMap8u.at<uint8_t>(0, 0), 0);
}

TEST(ApplyColorMap, SameAsOpenCvRainbow) {
  cv::RNG rng(14);
  ImageFilters f;
  // Base 2000 with a spread of 2100 reaches from 0, where RandomDepth clamps, up to 4100. Depths
  // therefore fall on both sides of 500..3500 and saturate at both ends.
  const cv::Mat depth = RandomDepth(rng, 37, 53, 2000, 2100, 0.1);
  cv::Mat scaled, expected;
  // The linear map of lo..hi to 0..255, written as scale and offset: the scale is 255 / (hi - lo)
  // and the offset -255 * lo / (hi - lo). For 500..3500 a depth of 2000 gives 170 - 42.5 = 127.5.
  depth.convertTo(scaled, CV_8U, 255.0 / 3000.0, -255.0 * 500.0 / 3000.0);
  cv::applyColorMap(scaled, expected, cv::COLORMAP_RAINBOW);
  EXPECT_TRUE(Identical(f.ApplyColorMap(depth, 500.0, 3500.0), expected));
  EXPECT_TRUE(f.ApplyColorMap(cv::Mat(), 0.0, 1.0).empty());
}

// Odd widths and every thread count: rows split into bands, and the pixel
// stores that overlap their neighbour stop at each row's end.
TEST(ApplyColorMap, EveryThreadCountAndWidth) {
  cv::RNG rng(5);
  // The small sizes have fewer rows than the larger thread counts, so there are not enough rows to
  // give each worker one. An image of one pixel also leaves no room to write past the pixel.
  for (cv::Size size : {cv::Size(1, 1), cv::Size(2, 3), cv::Size(37, 7), cv::Size(640, 48)}) {
    const cv::Mat depth = RandomDepth(rng, size.height, size.width, 2000, 2000, 0.05);
    cv::Mat scaled, expected;
    depth.convertTo(scaled, CV_8U, 255.0 / 3000.0, -255.0 * 500.0 / 3000.0);
    cv::applyColorMap(scaled, expected, cv::COLORMAP_RAINBOW);
    for (int threads : {1, 2, 3, 4}) {
      SCOPED_TRACE(testing::Message() << size << " threads " << threads);
      ImageFilters f;
      f.SetWorkerThreads(threads);
      EXPECT_TRUE(Identical(f.ApplyColorMap(depth, 500.0, 3500.0), expected));
    }
  }
}

// The banded passes give the one-thread result at every thread count.
TEST(ImageFiltersThreads, EveryPassSameAtEveryThreadCount) {
  cv::RNG rng(8);
  // 61 rows do not divide evenly by 2, 3 or 4, so the bands differ in height and their borders
  // fall on different rows for each thread count.
  const cv::Mat depth = RandomDepth(rng, 61, 83, 1500, 1400, 0.05);
  const cv::Mat ir = RandomDepth(rng, 61, 83, 200, 200, 0.0);
  // Each call builds its own ImageFilters, so no buffer from another thread count can leak into
  // the result. The passes that work in place get a fresh clone of the depth, and the maps that
  // live in members are cloned before the object goes away.
  auto runAll = [&](int threads) {
    ImageFilters f;
    f.SetWorkerThreads(threads);
    EXPECT_EQ(f.WorkerThreads(), threads);
    std::vector<cv::Mat> out;
    cv::Mat real = depth.clone();
    f.ComputeRealDepth(real, 200.0f, 210.0f, 41.0f, 30.0f);
    out.push_back(real);
    cv::Mat lit = depth.clone();
    f.ApplyIRFilter(lit, ir, 225);
    out.push_back(lit);
    cv::Mat mask = depth.clone();
    out.push_back(f.ApplyNormalMap(mask, depth).clone());
    cv::Mat angled = depth.clone();
    f.ApplyAngleFilter(angled, 1 / 250.0f, 1 / 260.0f, 41.0f, 30.5f, 1);
    out.push_back(angled);
    // The mask is compared as well as the depth, because replacing a pixel that already holds the
    // image maximum leaves no trace in the depth.
    out.push_back(f.mAngleMask.clone());
    return out;
  };
  const std::vector<cv::Mat> one = runAll(1);
  for (int threads : {2, 3, 4}) {
    SCOPED_TRACE(threads);
    const std::vector<cv::Mat> many = runAll(threads);
    for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(Identical(many[i], one[i])) << "pass " << i;
  }
}

TEST(ApplyNormalMap, FlatDepthColourAndMask) {
  ImageFilters f;  // mMaxDepth 2100
  cv::Mat depth(6, 8, CV_16UC1, cv::Scalar(1200));
  cv::Mat mask(6, 8, CV_16UC1, cv::Scalar(1000));
  mask.at<uint16_t>(3, 4) = 2100;  // not below the bound: black
  mask.at<uint16_t>(2, 0) = 5000;  // column 0 is always shaded
  // The two images have separate roles: the first is only compared with mMaxDepth to decide black
  // or shaded, while the second supplies the slopes. That is why 2100 in the mask turns a pixel
  // black although the depth there is 1200.
  const cv::Mat& normals = f.ApplyNormalMap(mask, depth);
  EXPECT_EQ(&normals, &f.mNormalMap);
  ASSERT_EQ(normals.type(), CV_8UC3);
  ASSERT_EQ(normals.size(), depth.size());
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 8; ++c) {
      // The loop covers the border pixels too, so the flat colour is expected there as well: a
      // border treated as a step down to 0 would show as a slope.
      const cv::Vec3b expected = (r == 3 && c == 4) ? cv::Vec3b(0, 0, 0) : cv::Vec3b(166, 151, 141);
      EXPECT_EQ(normals.at<cv::Vec3b>(r, c), expected) << r << "," << c;
    }
  }
}

TEST(ApplyNormalMap, SlopeAlongColumns) {
  ImageFilters f;
  cv::Mat depth(9, 12, CV_16UC1);
  for (int c = 0; c < 12; ++c) depth.col(c).setTo(cv::Scalar(1000 + 10 * c));
  cv::Mat mask(9, 12, CV_16UC1, cv::Scalar(0));
  const cv::Mat& normals = f.ApplyNormalMap(mask, depth);
  // Interior: right minus left column sums 3 * 20 = 60, so gx = -0.7, gy = 0,
  // s = -0.7 / sqrt(1.49) + 1.5.
  const float gx = 60.0f * -0.011666667f;
  const float s = gx / std::sqrt(gx * gx + 1.0f) + 1.5f;
  const cv::Vec3b expected(static_cast<uint8_t>(57.75 * s + 80.0), static_cast<uint8_t>(67.65 * s + 50.0),
                           static_cast<uint8_t>(74.25 * s + 30.0));
  // The literal pins the formula above as well as the library: s is about 0.9265, giving 133.5,
  // 112.7 and 98.8 before truncation. A mistake made in both the formula and the library would
  // still fail here.
  EXPECT_EQ(expected, cv::Vec3b(133, 112, 98));
  EXPECT_EQ(normals.at<cv::Vec3b>(4, 5), expected);
  EXPECT_EQ(normals.at<cv::Vec3b>(6, 8), expected);
}

// Straightforward angle filter: the grid loop on the blurred depth.
cv::Mat RefAngleMask(const cv::Mat& depth, float invFx, float invFy, float cx, float cy, int step) {
  cv::Mat blurred;
  // The blur keeps the 16-bit type, so the means are rounded to whole numbers before any geometry.
  // Blurring in float would change the normals and with them the mask.
  cv::blur(depth, blurred, cv::Size(3, 3));
  cv::Mat mask = cv::Mat::zeros(depth.size(), CV_8UC1);
  // Back-projects a pixel to a point with x to the right, y up and z as the depth. The inverse
  // focal lengths are passed in, so nothing is divided here.
  auto P = [&](int r, int c) {
    const float z = blurred.at<uint16_t>(r, c);
    return cv::Vec3f(invFx * (static_cast<float>(c) - cx) * z, invFy * (cy - static_cast<float>(r)) * z, z);
  };
  // Starting at step and stopping before the last row and column keeps m - 1, m + 1, w - 1 and w +
  // 1 inside the image, so border pixels are never marked. A step below 1 would break this.
  for (int m = step; m < depth.rows - 1; m += step) {
    for (int w = step; w < depth.cols - 1; w += step) {
      const cv::Vec3f p = P(m, w);
      const cv::Vec3f h = P(m, w + 1) - P(m, w - 1);
      const cv::Vec3f v = P(m - 1, w) - P(m + 1, w);
      // The cross product of the horizontal and vertical neighbour differences is the surface
      // normal. It is not normalised; the lengths enter the comparison below instead.
      const cv::Vec3f n(h[1] * v[2] - h[2] * v[1], h[2] * v[0] - h[0] * v[2], h[0] * v[1] - h[1] * v[0]);
      const float dot = p[0] * n[0] + p[1] * n[1] + p[2] * n[2];
      const double ln = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
      const double lp = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
      // The dot product over both lengths is the cosine between normal and viewing ray, so the
      // test marks surfaces seen at about 2 degrees or less. Multiplying instead of dividing also
      // settles zero depth: point and dot product are 0, 0 < 0 is false, and the pixel stays
      // unmarked.
      if (std::fabs(dot) < 0.03567764 * ln * lp) mask.at<uint8_t>(m, w) = 255;
    }
  }
  return mask;
}

cv::Mat SteepRamp(int rows, int cols, int gradient) {
  cv::Mat d(rows, cols, CV_16UC1);
  for (int c = 0; c < cols; ++c) d.col(c).setTo(cv::Scalar(1000 + gradient * c));
  return d;
}

TEST(ApplyAngleFilter, FlatSurfaceKeptGrazingSurfaceReplaced) {
  ImageFilters f;
  cv::Mat flat(30, 40, CV_16UC1, cv::Scalar(2000));
  f.ApplyAngleFilter(flat, 0.001f, 0.001f, 20.0f, 15.0f, 1);
  EXPECT_EQ(cv::countNonZero(flat != 2000), 0);
  EXPECT_EQ(cv::countNonZero(f.mAngleMask), 0);

  // Depth rising 200 mm per column: seen almost edge-on near the centre.
  cv::Mat ramp = SteepRamp(30, 40, 200);
  // The reference has to be computed first, because the filter below changes ramp in place.
  const cv::Mat expectedMask = RefAngleMask(ramp, 0.001f, 0.001f, 20.0f, 15.0f, 1);
  ASSERT_GT(cv::countNonZero(expectedMask), 0);
  // By hand at the principal point: z is 5000, h = (10, 0, 400) and v = (0, 10, 0), so n = (-4000,
  // 0, 100). The cosine is 100 / 4001 = 0.025, below the limit of 0.0357. Together with the count
  // above, this rules out a match between two empty masks.
  EXPECT_EQ(expectedMask.at<uint8_t>(15, 20), 255);
  double top = 0;
  // Marked pixels become the largest depth of the unfiltered image, here 1000 + 200 * 39 = 8800,
  // so the maximum is taken before the filter runs.
  cv::minMaxLoc(ramp, nullptr, &top);
  cv::Mat expected = ramp.clone();
  expected.setTo(cv::Scalar(top), expectedMask);
  f.ApplyAngleFilter(ramp, 0.001f, 0.001f, 20.0f, 15.0f, 1);
  EXPECT_TRUE(Identical(f.mAngleMask, expectedMask));
  EXPECT_TRUE(Identical(ramp, expected));
}

TEST(ApplyAngleFilter, MatchesReferenceOnRandomImages) {
  cv::RNG rng(12);
  for (int step : {1, 2, 3, 7}) {
    SCOPED_TRACE(step);
    ImageFilters f;
    cv::Mat depth = RandomDepth(rng, 61, 83, 2000, 1500, 0.05);
    const cv::Mat mask = RefAngleMask(depth, 1 / 250.0f, 1 / 260.0f, 41.0f, 30.5f, step);
    f.ApplyAngleFilter(depth, 1 / 250.0f, 1 / 260.0f, 41.0f, 30.5f, step);
    EXPECT_TRUE(Identical(f.mAngleMask, mask));
    // Only grid pixels are ever tested.
    for (int r = 0; r < mask.rows; ++r) {
      for (int c = 0; c < mask.cols; ++c) {
        if (r % step != 0 || c % step != 0) {
          ASSERT_EQ(f.mAngleMask.at<uint8_t>(r, c), 0);
        }
      }
    }
  }
}

// Straightforward point cloud.
std::vector<CloudPoint> RefCloud(const cv::Mat& depth, const cv::Mat& bgr, float a, float b, float cx,
                                 float cy, int step, double lo, double hi) {
  // Points are appended row by row and pixels out of range leave no gap, so an index into the
  // result is a count of kept points. The library has to deliver the same order, since the
  // comparisons go index by index.
  std::vector<CloudPoint> out;
  for (int y = 0; y < depth.rows; y += step) {
    for (int x = 0; x < depth.cols; x += step) {
      const uint16_t d = depth.at<uint16_t>(y, x);
      // The range includes lo and excludes hi, and it is compared in double so that fractional
      // bounds work: with lo = 1.5 a depth of 1 is dropped and 2 is kept.
      if (!(lo <= d && d < hi)) continue;
      const cv::Vec3b c = bgr.at<cv::Vec3b>(y, x);
      // The z axis points towards the viewer, hence the minus sign. The colour map stores blue
      // first and a point stores red first, which is why the channel indices run from 2 down to 0.
      out.push_back({a * (static_cast<float>(x) - cx) * d, b * (cy - static_cast<float>(y)) * d,
                     -static_cast<float>(d), c[2] / 255.0f, c[1] / 255.0f, c[0] / 255.0f});
    }
  }
  return out;
}

void ExpectCloud(ImageFilters& f, const std::vector<CloudPoint>& expected) {
  ASSERT_EQ(f.mPointCloud.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    float v[6];
    ASSERT_EQ(f.GetPos(static_cast<int>(i), &v[0], &v[1], &v[2]), 0);
    ASSERT_EQ(f.GetColor(static_cast<int>(i), &v[3], &v[4], &v[5]), 0);
    // Reads the point as six floats in a row starting at x, so CloudPoint must keep position and
    // then colour as adjacent float members.
    const float* e = &expected[i].x;
    for (int k = 0; k < 6; ++k) ASSERT_EQ(v[k], e[k]) << "point " << i << " field " << k;
  }
}

TEST(ComputePointCloud, MatchesReference) {
  cv::RNG rng(13);
  for (int step : {1, 2, 5}) {
    for (bool angle : {false, true}) {
      SCOPED_TRACE(testing::Message() << "step " << step << " angle " << angle);
      ImageFilters f;
      cv::Mat depth = RandomDepth(rng, 48, 64, 1500, 1000, 0.1);
      cv::Mat copy = depth.clone();
      // The filter takes inverse focal lengths while ComputePointCloud takes the focal lengths
      // themselves. Both must describe the same camera and use the same step, or the in-place
      // comparison below fails.
      if (angle) f.ApplyAngleFilter(copy, 1 / 200.0f, 1 / 210.0f, 32.0f, 24.0f, step);
      const int n =
          f.ComputePointCloud(depth, cv::Mat(), 200.0f, 210.0f, 32.0f, 24.0f, angle, step, 800.0, 2200.0);
      EXPECT_TRUE(Identical(depth, copy));  // the angle filter ran in place
      cv::Mat colours;
      cv::Mat scaled;
      // The colours come from the depth after the angle filter, so copy is scaled here and not the
      // random input. A replaced pixel takes the image maximum, and when that is 2200 or more its
      // point drops out of the cloud.
      copy.convertTo(scaled, CV_8U, 255.0 / 1400.0, -255.0 * 800.0 / 1400.0);
      cv::applyColorMap(scaled, colours, cv::COLORMAP_RAINBOW);
      const auto expected =
          RefCloud(copy, colours, 1 / 200.0f, 1 / 210.0f, 32.0f, 24.0f, step, 800.0, 2200.0);
      EXPECT_EQ(n, static_cast<int>(expected.size()));
      ExpectCloud(f, expected);
    }
  }
}

// Same points bit for bit (so -0 against 0 and NaN payloads count too).
void ExpectSameBits(const std::vector<CloudPoint>& got, const std::vector<CloudPoint>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(CloudPoint)), 0) << "point " << i;
  }
}

// The vector loop, the plain loop and every thread count against the plain
// reference: odd widths (vector rounds and tails, bands of one row), zero
// depth kept as -0, the largest depth, bounds at both ends and focal lengths
// whose reciprocal is infinite (inf * 0 gives NaN at the principal column).
TEST(ComputePointCloud, EveryKernelAndThreadCountMatchesReference) {
  struct Case {
    int rows, cols;
    float fx, fy, cx, cy;
    double minDepth, maxDepth;
  };
  const float tiny = std::numeric_limits<float>::denorm_min();
  const Case cases[] = {
      {48, 64, 200.0f, 210.0f, 32.0f, 24.0f, 800.0, 2200.0},
      {7, 37, 31.5f, 40.0f, 18.0f, 3.5f, 0.0, 65536.0},
      {5, 17, tiny, tiny, 3.0f, 2.0f, 0.0, 70000.0},
      {9, 16, 100.0f, 100.0f, 8.0f, 4.0f, 1.5, 65535.0},
      {1, 3, 1.0f, 1.0f, 1.0f, 0.0f, 0.0, 1.0},
      {5, 640, 460.0f, 460.0f, 320.0f, 2.0f, 500.0, 3000.0},
      {3, 130, 90.0f, 95.0f, 64.0f, 1.0f, 123.456, 4567.89},
  };
  cv::RNG rng(31);
  for (const Case& c : cases) {
    cv::Mat depth = RandomDepth(rng, c.rows, c.cols, 1500, 1400, 0.15);
    for (int i = 0; i < c.cols; i += 3) depth.at<uint16_t>(0, i) = 65535;
    for (int i = 1; i < c.cols; i += 4) depth.at<uint16_t>(c.rows - 1, i) = 0;
    // Places the smallest whole depth inside the range in the last column, where a vector loop has
    // reached its tail: a lower bound of 123.456 gives 124. Writing it after the two loops above
    // keeps them from overwriting it.
    depth.at<uint16_t>(c.rows / 2, c.cols - 1) = static_cast<uint16_t>(std::ceil(c.minDepth));
    for (int step : {1, 2, 3}) {
      ImageFilters plain;
      plain.SetWorkerThreads(1);
      cv::Mat copy = depth.clone();
      // This is a reference into plain, which must stay alive and must not be called again while
      // the loops below compare against it.
      const cv::Mat& colours = plain.ApplyColorMap(copy, c.minDepth, c.maxDepth);
      const auto expected =
          RefCloud(copy, colours, c.fx == 0.0f ? 1.0f : 1.0f / c.fx, c.fy == 0.0f ? 1.0f : 1.0f / c.fy, c.cx,
                   c.cy, step, c.minDepth, c.maxDepth);
      for (bool portable : {false, true}) {
        for (int threads : {1, 2, 3, 4}) {
          SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " step " << step << " portable "
                                          << portable << " threads " << threads);
          ImageFilters f;
          f.SetWorkerThreads(threads);
          f.UsePortableKernels(portable);
          // The angle filter stays off, so copy is not modified and each combination of kernel and
          // thread count starts from the same depth.
          const int n = f.ComputePointCloud(copy, cv::Mat(), c.fx, c.fy, c.cx, c.cy, false, step, c.minDepth,
                                            c.maxDepth);
          EXPECT_EQ(n, static_cast<int>(expected.size()));
          ExpectSameBits(f.mPointCloud, expected);
          // The colour map is ApplyColorMap's, also where the cloud's pass wrote it.
          EXPECT_TRUE(Identical(f.mColorMap, colours));
          EXPECT_TRUE(Identical(f.mColorMap8u, plain.mColorMap8u));
        }
      }
    }
  }
}

// Every byte value of every channel through both row loops: the vector loop
// forms c / 255 without dividing.
TEST(PointCloudRow, EveryColourByteAsTheDivision) {
  // The first 256 columns step through the byte values, and the other five make the width odd, so
  // a loop taking several columns at a time is left with a remainder.
  const int cols = 256 + 5;
  std::vector<uint16_t> depth(cols);
  std::vector<uint8_t> bgr(3 * cols);
  std::vector<float> factor(cols);
  for (int x = 0; x < cols; ++x) {
    // Each seventh depth is 0 and falls below the lower bound of 1 passed in below. Kept points
    // close up, so k lags behind x: column 1 is point 0, and column 8 is point 6.
    depth[x] = static_cast<uint16_t>(x % 7 == 0 ? 0 : 1000 + x);
    bgr[3 * x] = static_cast<uint8_t>(x);
    bgr[3 * x + 1] = static_cast<uint8_t>(255 - x);
    bgr[3 * x + 2] = static_cast<uint8_t>(x * 7);
    factor[x] = 0.01f * static_cast<float>(x - 100);
  }
  // The upper bound is exclusive and wider than 16 bits, so 65536 admits the largest depth, 65535.
  const CloudRowInput in{depth.data(), bgr.data(), factor.data(), cols, 1, -0.25f, 1, 65536};
  std::vector<float> vec(6 * cols), plain(6 * cols);
  const int n = CloudRow(in, vec.data());
  ASSERT_EQ(CloudRowPortable(in, plain.data()), n);
  ASSERT_EQ(CloudRowCount(in), n);
  int k = 0;
  for (int x = 0; x < cols; ++x) {
    if (depth[x] == 0) continue;
    const float* p = &plain[6 * k];
    const float z = static_cast<float>(depth[x]);
    const float e[6] = {factor[x] * z,           -0.25f * z,         -z, bgr[3 * x + 2] / 255.0f,
                        bgr[3 * x + 1] / 255.0f, bgr[3 * x] / 255.0f};
    ASSERT_EQ(std::memcmp(p, e, sizeof e), 0) << "plain loop, column " << x;
    ASSERT_EQ(std::memcmp(&vec[6 * k], e, sizeof e), 0) << "vector loop, column " << x;
    ++k;
  }
  ASSERT_EQ(k, n);
}

// The cloud's pass from the colour map's levels, every loop this processor
// has: every level, depths at and around both bounds, widths around the
// vector steps (four, sixteen, blocks of 64, the 640 of the camera); the
// points and the colour-map row against the plain ones, nothing written past
// either (the floats and the byte after them are guards).
TEST(PointCloudRow, LevelsRowMatchesPlainPointsAndColourMap) {
  std::mt19937 rng(41);
  alignas(16) float unit[256][4];
  uint32_t rainbow[256];
  for (int g = 0; g < 256; ++g) {
    // All 32 bits are random although only the low three bytes are colour. A loop that lets the
    // fourth byte slip into the next pixel therefore fails the row comparison.
    rainbow[g] = static_cast<uint32_t>(rng());
    // The low byte of an entry is blue, so the shift of 8 * (2 - k) puts red at index 0, the order
    // in which points store their colour.
    for (int k = 0; k < 3; ++k) unit[g][k] = static_cast<float>((rainbow[g] >> (8 * (2 - k))) & 255) / 255.0f;
    unit[g][3] = 0.0f;
  }
  uint8_t planes[3][256];
  for (int g = 0; g < 256; ++g) {
    // The same table split by channel: plane k holds byte k of each entry. Both forms must agree,
    // since a loop may be given either.
    for (int k = 0; k < 3; ++k) planes[k][g] = static_cast<uint8_t>(rainbow[g] >> (8 * k));
  }
  const int lo = 300, hi = 1200;
  const uint16_t depths[] = {0, lo - 1, lo, lo + 1, hi - 1, hi, hi + 1, 65535};
  std::vector<CloudLevelsLoop> loops;
  for (auto loop : {CloudLevelsLoop::kSimd128, CloudLevelsLoop::kVbmi}) {
    if (CloudLevelsLoopAvailable(loop)) loops.push_back(loop);
  }
  for (const int cols : {1, 2, 3, 4, 5, 6, 8, 9, 13, 16, 17, 18, 33, 63, 64, 65, 66, 81, 129, 261, 640}) {
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<uint16_t> depth(cols);
      std::vector<uint8_t> levels(cols);
      std::vector<float> factor(cols);
      for (int x = 0; x < cols; ++x) {
        depth[x] = rng() % 3 == 0 ? depths[rng() % std::size(depths)] : static_cast<uint16_t>(rng() % 1500);
        // Trial 0 uses the column as the level, so widths of 256 and more step through the whole
        // table in order. The other trials mix levels at random.
        levels[x] = static_cast<uint8_t>(trial == 0 ? x : rng());
        factor[x] = 0.01f * static_cast<float>(x - 7);
      }
      // [0]: the loop under test, [1]: the plain loop.
      std::vector<float> points[2];
      std::vector<uint8_t> colourRow[2];
      int n[2];
      auto run = [&](int k, CloudLevelsLoop loop, bool withPlanes) {
        // Six floats per column is the most a row can produce, when each pixel is in range. The
        // eight floats beyond that and the one extra colour byte keep their fill values unless a
        // loop writes too far.
        points[k].assign(6 * cols + 8, -7.0f);
        colourRow[k].assign(3 * cols + 1, 0xa5);
        const CloudLevelsRowInput in{depth.data(),
                                     levels.data(),
                                     factor.data(),
                                     cols,
                                     -0.5f,
                                     lo,
                                     hi,
                                     unit,
                                     rainbow,
                                     colourRow[k].data(),
                                     withPlanes ? planes : nullptr};
        n[k] = CloudRowFromLevelsWith(loop, in, points[k].data());
      };
      run(1, CloudLevelsLoop::kPortable, false);
      for (const CloudLevelsLoop loop : loops) {
        SCOPED_TRACE(testing::Message() << "loop " << static_cast<int>(loop) << " planes " << (trial % 2));
        run(0, loop, trial % 2 == 1);
        ASSERT_EQ(n[0], n[1]) << cols << " columns, trial " << trial;
        ASSERT_EQ(colourRow[0], colourRow[1]) << cols << " columns, trial " << trial;
        ASSERT_EQ(std::memcmp(points[0].data(), points[1].data(), 6 * sizeof(float) * n[0]), 0)
            << cols << " columns, trial " << trial;
        // The check starts at 6 * cols, not behind the last point. Floats between the two are
        // inside the caller's room, so a loop may leave partial vectors there.
        for (int f = 6 * cols; f < 6 * cols + 8; ++f)
          ASSERT_EQ(points[0][f], -7.0f) << "float after the room";
        ASSERT_EQ(colourRow[0][3 * cols], 0xa5) << "byte after the colour-map row";
      }
      int k = 0;
      for (int x = 0; x < cols; ++x) {
        const uint32_t c = rainbow[levels[x]];
        // The colour row is filled for each column, whether or not its depth is in range; the
        // range only decides which points are written.
        for (int b = 0; b < 3; ++b) ASSERT_EQ(colourRow[1][3 * x + b], (c >> (8 * b)) & 255) << x;
        if (!(lo <= depth[x] && depth[x] < hi)) continue;
        const float z = static_cast<float>(depth[x]);
        const float e[6] = {factor[x] * z,      -0.5f * z,          -z,
                            unit[levels[x]][0], unit[levels[x]][1], unit[levels[x]][2]};
        ASSERT_EQ(std::memcmp(&points[1][6 * k], e, sizeof e), 0) << "column " << x;
        ++k;
      }
      ASSERT_EQ(k, n[1]);
      // The plain loop's guards (each vector loop's are checked above).
      EXPECT_EQ(colourRow[1][3 * cols], 0xa5) << "byte after the colour-map row";
      for (int f = 6 * cols; f < 6 * cols + 8; ++f) ASSERT_EQ(points[1][f], -7.0f) << "float after the room";
    }
  }
}

// The levels made beside the points where the processor has the loop: the
// bytes of convertTo for widths around the vector step (the row's end by
// masks) and depths and bounds whose multiply and add, rounded apart, would
// give other bytes; NaN bounds give 0 as convertTo does. The expected bytes come from a
// row of at least 64 pixels, which convertTo converts in its vector loop.
TEST(PointCloudRow, FusedLevelsAsConvertTo) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double bounds[][2] = {{500.0, 3000.0}, {800.0, 2200.0},    {0.0, 65536.0}, {1.5, 65535.0},
                              {0.0, 1.0},      {123.456, 4567.89}, {nan, nan}};
  std::mt19937 rng(5);
  for (const int cols : {1, 15, 16, 17, 63, 64, 65, 640}) {
    cv::Mat depth(1, std::max(cols, 64), CV_16UC1);
    for (int x = 0; x < depth.cols; ++x) depth.at<uint16_t>(0, x) = static_cast<uint16_t>(rng());
    // Where a multiply and an add rounded apart differ: 750 for 500..3000,
    // 1780 and 2060 for 800..2200, 43562 for 1.5..65535.
    const uint16_t apart[] = {750, 1780, 2060, 43562};
    // With 16 columns these go to 3, 6, 9 and 12. With one column they all hit index 0, and the
    // two writes below replace them, leaving 65535.
    for (int i = 0; i < 4; ++i) depth.at<uint16_t>(0, (cols - 1) * (i + 1) / 5) = apart[i];
    depth.at<uint16_t>(0, 0) = 0;
    depth.at<uint16_t>(0, cols - 1) = 65535;
    for (const auto& b : bounds) {
      // Comparing with NaN is false, so NaN bounds take a span of 1 and the NaN reaches the
      // conversion through the offset alone.
      const double span = b[0] < b[1] ? b[1] - b[0] : 1.0;
      cv::Mat expected;
      depth.convertTo(expected, CV_8U, 255.0 / span, -255.0 * b[0] / span);
      std::vector<uint8_t> got(cols + 1, 0xa5);
      if (!LevelsRowFused(depth.ptr<uint16_t>(0), cols, static_cast<float>(255.0 / span),
                          static_cast<float>(-255.0 * b[0] / span), got.data()))
        GTEST_SKIP() << "no fused level loop on this processor";
      ASSERT_EQ(std::memcmp(got.data(), expected.ptr<uint8_t>(0), cols), 0) << cols << " columns, " << b[0];
      ASSERT_EQ(got[cols], 0xa5) << "byte after the row";
    }
  }
}

// A colour map of a class of its own is what the cloud's colours come from,
// at step 1 too.
TEST(ComputePointCloud, TakesTheColoursOfAnOverriddenColourMap) {
  struct Flat : ImageFilters {
    cv::Mat& ApplyColorMap(const cv::Mat& depth, double, double) override {
      // Three distinct channel values, blue first, show both that the override was used and that
      // the channels are swapped for the points. A step-1 path that made its own colours would
      // miss them.
      mColorMap = cv::Mat(depth.size(), CV_8UC3, cv::Scalar(10, 20, 30));
      return mColorMap;
    }
  } f;
  f.SetWorkerThreads(1);
  cv::Mat depth(3, 9, CV_16UC1, cv::Scalar(1000));
  ASSERT_EQ(f.ComputePointCloud(depth, cv::Mat(), 100.0f, 100.0f, 4.0f, 1.0f, false, 1, 500.0, 2000.0), 27);
  for (int i = 0; i < 27; ++i) {
    float rgb[3];
    ASSERT_EQ(f.GetColor(i, &rgb[0], &rgb[1], &rgb[2]), 0);
    EXPECT_EQ(rgb[0], 30 / 255.0f);
    EXPECT_EQ(rgb[1], 20 / 255.0f);
    EXPECT_EQ(rgb[2], 10 / 255.0f);
  }
}

// The loop each processor must take at step 1: a vector loop that failed to
// build would leave the comparisons above comparing the plain loop with itself.
TEST(PointCloudRow, VectorLoopWhereTheProcessorHasOne) {
#if defined(__x86_64__) || defined(__aarch64__) || defined(__ARM_NEON)
  EXPECT_STREQ(CloudRowKernel(), "simd128");
  EXPECT_TRUE(CloudLevelsLoopAvailable(CloudLevelsLoop::kSimd128));
#else
  EXPECT_STREQ(CloudRowKernel(), "portable");
#endif
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The loop must be offered exactly when all four features are present. Using a further
  // instruction set in it means extending this condition too.
  EXPECT_EQ(CloudLevelsLoopAvailable(CloudLevelsLoop::kVbmi),
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"));
#else
  EXPECT_FALSE(CloudLevelsLoopAvailable(CloudLevelsLoop::kVbmi));
#endif
}

TEST(ComputePointCloud, InvertedRangeBecomesOneMillimetre) {
  ImageFilters f;
  cv::Mat depth(4, 5, CV_16UC1, cv::Scalar(2999));
  depth.at<uint16_t>(1, 2) = 3000;
  depth.at<uint16_t>(3, 4) = 3000;
  depth.at<uint16_t>(2, 2) = 3001;
  depth.at<uint16_t>(0, 0) = 1000;
  // The lower bound of 3000 lies above the upper bound of 1000, so the range becomes 3000 up to
  // but not including 3001. Of the depths set above only the two at 3000 remain, in row order: (1,
  // 2) and then (3, 4).
  const int n = f.ComputePointCloud(depth, cv::Mat(), 0.0f, 0.0f, 2.0f, 1.0f, false, 1, 3000.0, 1000.0);
  ASSERT_EQ(n, 2);
  float x, y, z;
  ASSERT_EQ(f.GetPos(0, &x, &y, &z), 0);
  EXPECT_EQ(x, 0.0f);  // fx 0 counts as 1: (2 - 2) * 3000
  EXPECT_EQ(y, 0.0f);  // (1 - 1) * 3000
  EXPECT_EQ(z, -3000.0f);
  ASSERT_EQ(f.GetPos(1, &x, &y, &z), 0);
  EXPECT_EQ(x, 6000.0f);   // (4 - 2) * 3000
  EXPECT_EQ(y, -6000.0f);  // (1 - 3) * 3000, y up
  float r, g, b;
  ASSERT_EQ(f.GetColor(1, &r, &g, &b), 0);
  const cv::Vec3b c = f.mColorMap.at<cv::Vec3b>(3, 4);
  EXPECT_EQ(r, c[2] / 255.0f);
  EXPECT_EQ(b, c[0] / 255.0f);
}

TEST(ComputePointCloud, IndexOutOfRangeWritesNothing) {
  ImageFilters f;
  cv::Mat depth(3, 3, CV_16UC1, cv::Scalar(1000));
  const int n = f.ComputePointCloud(depth, cv::Mat(), 1.0f, 1.0f, 1.0f, 1.0f, false, 1, 0.0, 5000.0);
  ASSERT_EQ(n, 9);
  for (int index : {-1, n, n + 100}) {
    float a = 7.0f, b = 7.0f, c = 7.0f;
    EXPECT_EQ(f.GetPos(index, &a, &b, &c), -1);
    EXPECT_EQ(f.GetColor(index, &a, &b, &c), -1);
    EXPECT_EQ(a, 7.0f);
    EXPECT_EQ(b, 7.0f);
    EXPECT_EQ(c, 7.0f);
  }
  // A new cloud replaces the old one.
  cv::Mat far(3, 3, CV_16UC1, cv::Scalar(9000));
  // All depths are at or above the upper bound, so the new cloud is empty. Index 0, valid a moment
  // ago, must now be refused, which shows that no old points remain.
  EXPECT_EQ(f.ComputePointCloud(far, cv::Mat(), 1.0f, 1.0f, 1.0f, 1.0f, false, 1, 0.0, 5000.0), 0);
  float a;
  EXPECT_EQ(f.GetPos(0, &a, &a, &a), -1);
}

TEST(ComputePointCloud, StepBelowOneYieldsNoPoints) {
  ImageFilters f;
  cv::Mat depth(3, 3, CV_16UC1, cv::Scalar(1000));
  // A step of 0 would never advance a loop over the grid and a negative one would walk out of the
  // image, so both must give an empty cloud.
  for (int step : {0, -2}) {
    EXPECT_EQ(f.ComputePointCloud(depth, cv::Mat(), 1, 1, 1, 1, true, step, 0.0, 5000.0), 0);
  }
  EXPECT_EQ(cv::countNonZero(depth != 1000), 0);
}

}  // namespace
}  // namespace tarnel
