// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Straightforward single-loop versions of the table-based frame mappings, to check the fast ones against.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "registration/CoordinateMapper.h"

namespace tarnel::test {

// Table projection of depth pixel (x, y) at depth d; false when it misses the
// colour image. Reads the mapper's register_table_, which must be built.
inline bool refProject(const CoordinateMapper& m, int x, int y, int d, int cols, int rows, int& X, int& Y) {
  const cv::Vec2d t = m.register_table_.at<cv::Vec2d>(y, x);
  const double inv = 1.0 / d;
  const double sx = m.shift_x_ * inv;
  const double sy = m.shift_y_ * inv;
  const double tx = std::trunc(t[0] + sx);
  const double ty = std::trunc(t[1] + sy);
  if (!(tx >= 0 && tx < cols && ty >= 0 && ty < rows)) return false;
  X = static_cast<int>(tx);
  Y = static_cast<int>(ty);
  return true;
}

struct RefColourOnDepth {
  cv::Mat output, zbuffer, coords;
};

// Colour onto depth with the 3 x 5 z-buffer and the occlusion test, one pixel
// at a time in row-major order.
inline RefColourOnDepth refMapDepthFrameToRGBSpace(const CoordinateMapper& m, const cv::Mat& depth,
                                                   const cv::Mat& rgb, bool filter) {
  RefColourOnDepth r;
  r.output = cv::Mat::zeros(depth.size(), CV_8UC3);
  r.zbuffer = cv::Mat(rgb.size(), CV_16UC1, cv::Scalar(65535));
  r.coords = cv::Mat::zeros(depth.size(), CV_32SC2);
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      const int d = depth.at<uint16_t>(y, x);
      if (!(m.min_depth_ < d && d < m.max_depth_)) continue;
      int X, Y;
      if (!refProject(m, x, y, d, rgb.cols, rgb.rows, X, Y)) continue;
      r.output.at<cv::Vec3b>(y, x) = rgb.at<cv::Vec3b>(Y, X);
      if (!filter) continue;
      r.coords.at<cv::Vec2i>(y, x) = cv::Vec2i(X, Y);
      for (int rr = std::max(Y - 1, 0); rr <= std::min(Y + 1, rgb.rows - 1); ++rr)
        for (int cc = std::max(X - 2, 0); cc <= std::min(X + 2, rgb.cols - 1); ++cc) {
          uint16_t& z = r.zbuffer.at<uint16_t>(rr, cc);
          z = std::min<uint16_t>(z, static_cast<uint16_t>(d));
        }
    }
  }
  if (!filter) return r;
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      const int d = depth.at<uint16_t>(y, x);
      if (!(m.min_depth_ < d && d < m.max_depth_)) continue;
      const cv::Vec2i p = r.coords.at<cv::Vec2i>(y, x);
      const int z = r.zbuffer.at<uint16_t>(p[1], p[0]);
      const float diff = static_cast<float>(d - z);
      if (diff / d > m.occlusion_ratio_) r.output.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 0);
    }
  }
  return r;
}

struct RefDepthIrOnColour {
  cv::Mat depth, ir, coords;
};

// Depth and IR onto colour with the 2 x 2 splat, nearest depth winning, one
// pixel at a time in row-major order.
inline RefDepthIrOnColour refMapRGBFrameToDepthIRSpace(const CoordinateMapper& m, const cv::Mat& depth,
                                                       const cv::Mat& ir, const cv::Mat& rgb) {
  RefDepthIrOnColour r;
  r.depth = cv::Mat(rgb.size(), CV_16UC1, cv::Scalar(65535));
  r.ir = cv::Mat::zeros(rgb.size(), CV_16UC1);
  r.coords = cv::Mat(depth.size(), CV_32SC2, cv::Scalar(-1, -1));
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      const int d = depth.at<uint16_t>(y, x);
      if (!(m.min_depth_ < d && d <= m.max_depth_)) continue;
      int X, Y;
      if (!refProject(m, x, y, d, rgb.cols, rgb.rows, X, Y)) continue;
      r.coords.at<cv::Vec2i>(y, x) = cv::Vec2i(X, Y);
      for (int rr = std::max(Y - 1, 0); rr < std::min(Y + 1, rgb.rows - 1); ++rr)
        for (int cc = std::max(X - 1, 0); cc < std::min(X + 1, rgb.cols - 1); ++cc)
          if (d < r.depth.at<uint16_t>(rr, cc)) {
            r.depth.at<uint16_t>(rr, cc) = static_cast<uint16_t>(d);
            r.ir.at<uint16_t>(rr, cc) = ir.at<uint16_t>(y, x);
          }
    }
  }
  r.depth.setTo(0, r.depth == 65535);
  return r;
}

}  // namespace tarnel::test
