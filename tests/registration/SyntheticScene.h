// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Calibrations and synthetic depth/IR/colour scenes for the registration tests and benchmarks.
#pragma once

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>

#include "registration/CoordinateMapper.h"

namespace tarnel::test {

struct Calibration {
  cv::Mat depthK, depthDist, rgbK, rgbDist, R, t, F;
};

inline cv::Mat intrinsic(double fx, double fy, double cx, double cy) {
  return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// Both cameras alike, no rotation, no baseline: a depth pixel lands on its own
// column (and its own row or the one above) at every depth.
inline Calibration identityCalibration(int cols, int rows) {
  Calibration c;
  c.depthK = intrinsic(500, 500, cols / 2.0, rows / 2.0);
  c.rgbK = c.depthK.clone();
  c.depthDist = cv::Mat::zeros(1, 8, CV_64FC1);
  c.rgbDist = cv::Mat::zeros(1, 8, CV_64FC1);
  c.R = cv::Mat::eye(3, 3, CV_64FC1);
  c.t = cv::Mat::zeros(3, 1, CV_64FC1);
  c.F = cv::Mat::zeros(3, 3, CV_64FC1);
  return c;
}

// A plausible module: slightly rotated cameras, 24 mm baseline (along the
// long side of the picture), colour field of view a little narrower than the
// depth one. Colour intrinsics are expressed for a colourCols x colourRows picture.
inline Calibration sensorCalibration(bool portrait, int colourCols, int colourRows) {
  Calibration c;
  const int dCols = portrait ? 480 : 640, dRows = portrait ? 640 : 480;
  c.depthK = intrinsic(521.3, 520.7, dCols / 2.0 - 3.2, dRows / 2.0 + 2.1);
  const double cf = 1.22 * std::max(colourCols, colourRows) / 1.0 * 0.75;
  c.rgbK = intrinsic(cf, cf * 1.001, colourCols / 2.0 + 1.7, colourRows / 2.0 - 2.4);
  c.depthDist = (cv::Mat_<double>(1, 8) << -0.12, 0.05, 0.001, -0.002, 0.01, 0, 0, 0);
  c.rgbDist = (cv::Mat_<double>(1, 5) << 0.08, -0.11, 0.0005, 0.0003, 0.02);
  cv::Rodrigues(cv::Mat(cv::Vec3d(0.0041, -0.0063, 0.0029)), c.R);
  c.t = portrait ? (cv::Mat_<double>(3, 1) << -1.5, 24.2, 0.8) : (cv::Mat_<double>(3, 1) << -24.2, 1.5, 0.8);
  c.F = cv::Mat::eye(3, 3, CV_64FC1);
  return c;
}

inline void install(CoordinateMapper& m, const Calibration& c, int orientation) {
  m.initCoordinateMapper(c.depthK, c.depthDist, c.rgbK, c.rgbDist, c.R, c.t, c.F, orientation);
}

// Depth scene (mm) with occlusion edges: a tilted wall, two boxes and a disc in
// front of it, invalid holes, noise, and a strip sweeping 0 .. 2200 mm so that
// every depth bound is met exactly. The boxes are noise-free, so many depth
// pixels share a depth and land on the same colour pixels.
inline cv::Mat sceneDepth(int rows, int cols, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  std::uniform_int_distribution<int> percent(0, 99);
  cv::Mat d(rows, cols, CV_16UC1);
  for (int y = 0; y < rows; ++y) {
    uint16_t* row = d.ptr<uint16_t>(y);
    for (int x = 0; x < cols; ++x) {
      int v = 1250 + 150 * y / rows + 40 * x / cols + noise(rng);
      const double fx = double(x) / cols, fy = double(y) / rows;
      if (fx > 0.20 && fx < 0.45 && fy > 0.30 && fy < 0.60) v = 520;
      if (fx > 0.55 && fx < 0.80 && fy > 0.50 && fy < 0.80) v = 880 + (x % 7);
      const double ex = fx - 0.65, ey = fy - 0.25;
      if (ex * ex + ey * ey < 0.012) v = 700 + noise(rng);
      if (percent(rng) < 2) v = 0;
      if (y < rows / 40) v = 0;
      if (y >= rows - rows / 20) v = (x * 2200) / cols;  // bound sweep
      row[x] = static_cast<uint16_t>(v);
    }
  }
  return d;
}

inline cv::Mat sceneIr(int rows, int cols, uint32_t seed = 11) {
  cv::Mat ir(rows, cols, CV_16UC1);
  cv::RNG rng(seed);
  rng.fill(ir, cv::RNG::UNIFORM, 0, 4096);
  return ir;
}

inline cv::Mat sceneColour(int rows, int cols, int type = CV_8UC3, uint32_t seed = 13) {
  cv::Mat rgb(rows, cols, type);
  cv::RNG rng(seed);
  rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
  return rgb;
}

}  // namespace tarnel::test
