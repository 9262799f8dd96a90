// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Point cloud: fractional and equal depth bounds, and the seams between the
// bands of rows that threads fill at the same time.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "filters/ImageFilters.h"

namespace tarnel {
namespace {

// minDepth <= d < maxDepth for an integer depth d, the bounds as given (no
// rounding to the nearest integer); equal bounds keep the depth minDepth.
TEST(PointCloudBounds, FractionalAndEqualBounds) {
  struct Case {
    double minDepth, maxDepth;
    std::vector<uint16_t> kept, dropped;
  };
  const Case cases[] = {
      {1.5, 2200.5, {2, 2200}, {0, 1, 2201}},
      {999.0, 1001.0, {999, 1000}, {998, 1001}},
      {1000.0, 1000.0, {1000}, {999, 1001}},
      {0.2, 0.7, {}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bounds " << c.minDepth << " " << c.maxDepth);
    std::vector<uint16_t> values = c.kept;
    values.insert(values.end(), c.dropped.begin(), c.dropped.end());
    cv::Mat depth(1, static_cast<int>(values.size()), CV_16UC1);
    for (size_t i = 0; i < values.size(); ++i) depth.at<uint16_t>(0, static_cast<int>(i)) = values[i];
    ImageFilters f;
    const int n =
        f.ComputePointCloud(depth, cv::Mat(), 100.0f, 100.0f, 0.0f, 0.0f, false, 1, c.minDepth, c.maxDepth);
    ASSERT_EQ(n, static_cast<int>(c.kept.size()));
    for (int i = 0; i < n; ++i) {
      float z = 0.0f;
      ASSERT_EQ(f.GetPos(i, nullptr, nullptr, &z), 0);
      EXPECT_EQ(z, -static_cast<float>(c.kept[static_cast<size_t>(i)])) << "point " << i;
    }
  }
}

// Bands of rows filled at once: each band starts at its first point, so a
// band's last row must not write past its points into the next band's first
// one. Every row here ends with an invalid pixel after its valid ones and
// starts with a valid one, so every seam has such a slot. The bands are a few
// milliseconds of work each, so the helpers are inside theirs while the
// calling thread is still in its own; a few rounds at each thread count.
TEST(PointCloudBands, SeamsMatchTheOneThreadCloud) {
  const int rows = 1200, cols = 1601;
  cv::Mat depth(rows, cols, CV_16UC1);
  for (int y = 0; y < rows; ++y) {
    uint16_t* d = depth.ptr<uint16_t>(y);
    for (int x = 0; x < cols; ++x) d[x] = static_cast<uint16_t>(500 + (x * 7 + y * 13) % 1500);
    d[cols - 1] = 0;
  }
  for (const bool portable : {false, true}) {
    ImageFilters one;
    one.SetWorkerThreads(1);
    one.UsePortableKernels(portable);
    const int expected =
        one.ComputePointCloud(depth, cv::Mat(), 500.0f, 500.0f, 800.0f, 600.0f, false, 1, 200.0, 3000.0);
    ASSERT_EQ(expected, rows * (cols - 1));
    for (const int threads : {2, 4}) {
      ImageFilters f;
      f.SetWorkerThreads(threads);
      f.UsePortableKernels(portable);
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message()
                     << "portable " << portable << " threads " << threads << " round " << round);
        ASSERT_EQ(
            f.ComputePointCloud(depth, cv::Mat(), 500.0f, 500.0f, 800.0f, 600.0f, false, 1, 200.0, 3000.0),
            expected);
        ASSERT_EQ(std::memcmp(f.mPointCloud.data(), one.mPointCloud.data(),
                              sizeof(CloudPoint) * static_cast<size_t>(expected)),
                  0);
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
