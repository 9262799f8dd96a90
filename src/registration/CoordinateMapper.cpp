// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// CoordinateMapper set-up: calibration, depth bounds, exact projection, table and homography fit.
#include "registration/CoordinateMapper.h"

#include <opencv2/calib3d.hpp>

#include <climits>
#include <cmath>
#include <utility>

namespace tarnel {

namespace {

// The mapper's own range groups; group 0 near tops out at 2108 mm here, not the
// filters' 1848.
constexpr MeasuringRange_ kMapperRanges[kRangeGroupCount] = {
    {0, {2108, 3175, 5075}, {1450, 3000, 4400}, {1, 1, 1}},
    {0, {5754, 6662, 8328}, {4800, 5600, 7500}, {1, 1, 1}},
    {0, {11508, 13324, 16656}, {9600, 11200, 15000}, {1, 1, 1}},
};

constexpr uint16_t kInitMinDepth = 250;
constexpr uint16_t kInitMaxDepth = 1450;
constexpr int kSampleStep = 20;

// Truncation toward zero that stays defined for values outside int and for NaN
// (zero focal lengths or a zero depth make them): those land at INT_MIN/INT_MAX,
// outside every image.
int truncToInt(double v) {
  if (!(v > static_cast<double>(INT_MIN) - 1.0)) return INT_MIN;  // NaN included
  if (!(v < static_cast<double>(INT_MAX) + 1.0)) return INT_MAX;
  return static_cast<int>(v);
}

}  // namespace

CoordinateMapper::CoordinateMapper() : homography_(cv::Mat::zeros(3, 3, CV_64FC1)) {
  for (unsigned g = 0; g < kRangeGroupCount; ++g) ranges_[g] = kMapperRanges[g];
}

// Installs a calibration: intrinsics (3x3), distortion (5 or 8 coefficients),
// R (3x3), t (3x1, mm) and F (3x3, checked but unused), all CV_64FC1, plus the
// depth orientation of the images to be mapped (1 or 3: portrait 480x640).
// Every check runs before anything changes; a failure raises cv::Exception
// (cv::Error::StsAssert) naming the failed condition. Resets the bounds to
// 250..1450 mm and marks the registration table for rebuilding; the range
// groups stay as they are.
void CoordinateMapper::initCoordinateMapper(cv::Mat depth_intrinsic, cv::Mat depth_distortCoeff,
                                            cv::Mat rgb_intrinsic, cv::Mat rgb_distortCoeff,
                                            cv::Mat rotation_matrix, cv::Mat translation_matrix,
                                            cv::Mat fundamental_matrix, int depth_orientation) {
  CV_Assert(depth_intrinsic.type() == CV_64FC1 && depth_intrinsic.rows == 3 && depth_intrinsic.cols == 3);
  CV_Assert(depth_distortCoeff.type() == CV_64FC1 &&
            (depth_distortCoeff.total() == 5 || depth_distortCoeff.total() == 8));
  CV_Assert(rgb_intrinsic.type() == CV_64FC1 && rgb_intrinsic.rows == 3 && rgb_intrinsic.cols == 3);
  CV_Assert(rgb_distortCoeff.type() == CV_64FC1 &&
            (rgb_distortCoeff.total() == 5 || rgb_distortCoeff.total() == 8));
  CV_Assert(rotation_matrix.type() == CV_64FC1 && rotation_matrix.rows == 3 && rotation_matrix.cols == 3);
  CV_Assert(translation_matrix.type() == CV_64FC1 && translation_matrix.rows == 3 &&
            translation_matrix.cols == 1);
  CV_Assert(fundamental_matrix.type() == CV_64FC1 && fundamental_matrix.rows == 3 &&
            fundamental_matrix.cols == 3);

  // Deep copies first, so that an allocation failure leaves the old calibration.
  cv::Mat dk = depth_intrinsic.clone(), dd = depth_distortCoeff.clone();
  cv::Mat ck = rgb_intrinsic.clone(), cd = rgb_distortCoeff.clone();
  cv::Mat r = rotation_matrix.clone(), t = translation_matrix.clone();
  depth_intrinsic_ = std::move(dk);
  depth_distortCoeff_ = std::move(dd);
  rgb_intrinsic_ = std::move(ck);
  rgb_distortCoeff_ = std::move(cd);
  rotation_ = std::move(r);
  translation_ = std::move(t);

  depth_fx_ = depth_intrinsic_.at<double>(0, 0);
  depth_fy_ = depth_intrinsic_.at<double>(1, 1);
  depth_cx_ = depth_intrinsic_.at<double>(0, 2);
  depth_cy_ = depth_intrinsic_.at<double>(1, 2);
  depth_inv_fx_ = 1.0 / depth_fx_;
  depth_inv_fy_ = 1.0 / depth_fy_;
  rgb_fx_ = rgb_intrinsic_.at<double>(0, 0);
  rgb_fy_ = rgb_intrinsic_.at<double>(1, 1);
  rgb_cx_ = rgb_intrinsic_.at<double>(0, 2);
  rgb_cy_ = rgb_intrinsic_.at<double>(1, 2);
  for (int i = 0; i < 9; ++i) rot_[i] = rotation_.at<double>(i / 3, i % 3);
  for (int i = 0; i < 3; ++i) trans_[i] = translation_.at<double>(i, 0);

  homography_valid_ = false;
  min_depth_ = kInitMinDepth;
  max_depth_ = kInitMaxDepth;
  mode_ = 0;
  sample_step_ = kSampleStep;
  if (homography_.rows != 3 || homography_.cols != 3 || homography_.type() != CV_64FC1)
    homography_ = cv::Mat::zeros(3, 3, CV_64FC1);

  depth_orientation_ = depth_orientation;
  occlusion_ratio_ = 0.05f;
  shift_x_ = trans_[0] * rgb_fx_;
  shift_y_ = trans_[1] * rgb_fy_;
  table_stale_ = true;
  ++generation_;
}

// Modes 0..8 take the bounds rangeMin..depthMax of range r = m % 3 of group
// m / 3; any other value, the custom mode 9 included, changes nothing.
void CoordinateMapper::setMode(CameraMode m) {
  const unsigned mode = static_cast<unsigned>(m);
  if (mode > CAMERA_MODE_2_FAR) return;
  const MeasuringRange_& group = ranges_[RangeGroupOf(m)];
  const unsigned r = RangeIndexOf(m);
  min_depth_ = group.rangeMin[r];
  max_depth_ = group.depthMax[r];
  mode_ = m;
  sample_step_ = kSampleStep;
  occlusion_ratio_ = (mode == 0) ? 0.1f : 0.05f;
  ++generation_;
}

// Replaces range group 0, 1 or 2 with `range`, its rangeMin entries cleared to
// 0; other group numbers are ignored. The current bounds stay until setMode.
void CoordinateMapper::SetMeasuringRange(unsigned char group, MeasuringRange_& range) {
  if (group >= kRangeGroupCount) return;
  ranges_[group] = range;
  for (uint16_t& v : ranges_[group].rangeMin) v = 0;
}

void CoordinateMapper::SetMeasuringRange(MeasuringRange_& range) { SetMeasuringRange(0, range); }

// Custom bounds: for modes 0..8 also stored as that range's depthMax and
// rangeMin; for 0..9 they become the current bounds (truncated to 16 bits) and
// m the current mode. Modes above 9 change nothing.
void CoordinateMapper::SetRangeValue(CameraMode m, int lower, int upper) {
  const unsigned mode = static_cast<unsigned>(m);
  if (mode > CAMERA_MODE_CUSTOM) return;
  if (mode <= CAMERA_MODE_2_FAR) {
    MeasuringRange_& group = ranges_[RangeGroupOf(m)];
    group.depthMax[RangeIndexOf(m)] = static_cast<uint16_t>(upper);
    group.rangeMin[RangeIndexOf(m)] = static_cast<uint16_t>(lower);
  }
  max_depth_ = static_cast<uint16_t>(upper);
  min_depth_ = static_cast<uint16_t>(lower);
  mode_ = m;
  ++generation_;
}

// Colour pixel seen by depth pixel (column x, row y) at `depth` mm, with the
// full rigid transform. The column is rounded (+0.5 before truncation), the row
// only truncated. The result may lie outside the colour image.
cv::Point CoordinateMapper::depthCoordinate2RGB(int x, int y, unsigned short depth) {
  CV_Assert(depth_intrinsic_.type() == CV_64FC1 && depth_intrinsic_.rows == 3 && depth_intrinsic_.cols == 3);
  CV_Assert(depth_distortCoeff_.type() == CV_64FC1 &&
            (depth_distortCoeff_.total() == 5 || depth_distortCoeff_.total() == 8));
  CV_Assert(rgb_intrinsic_.type() == CV_64FC1 && rgb_intrinsic_.rows == 3 && rgb_intrinsic_.cols == 3);
  CV_Assert(rgb_distortCoeff_.type() == CV_64FC1 &&
            (rgb_distortCoeff_.total() == 5 || rgb_distortCoeff_.total() == 8));
  CV_Assert(rotation_.type() == CV_64FC1 && rotation_.rows == 3 && rotation_.cols == 3);
  CV_Assert(translation_.type() == CV_64FC1 && translation_.rows == 3 && translation_.cols == 1);

  const double X = (x - depth_cx_) * depth * depth_inv_fx_;
  const double Y = (y - depth_cy_) * depth * depth_inv_fy_;
  const double Z = depth;
  const double w = 1.0 / (trans_[2] + rot_[6] * X + rot_[7] * Y + rot_[8] * Z);
  const double col = rgb_cx_ + rgb_fx_ * (trans_[0] + rot_[0] * X + rot_[1] * Y + rot_[2] * Z) * w + 0.5;
  const double row = rgb_cy_ + rgb_fy_ * (trans_[1] + rot_[3] * X + rot_[4] * Y + rot_[5] * Z) * w;
  return cv::Point(truncToInt(col), truncToInt(row));
}

// Depth-independent part of the projection for every depth pixel: the colour
// position of its viewing ray at unit depth, the rounding 0.5 folded into the
// column. A pixel of depth d then lands at (ch0 + shift_x_ / d, ch1 + shift_y_ / d).
void CoordinateMapper::InitRegisterParam() {
  const bool portrait = depth_orientation_ == 1 || depth_orientation_ == 3;
  const int rows = portrait ? 640 : 480;
  const int cols = portrait ? 480 : 640;
  cv::Mat table(rows, cols, CV_64FC2);
  for (int v = 0; v < rows; ++v) {
    double* out = table.ptr<double>(v);
    const double yn = (v - depth_cy_) * depth_inv_fy_;
    for (int u = 0; u < cols; ++u) {
      const double xn = (u - depth_cx_) * depth_inv_fx_;
      out[2 * u] = rgb_cx_ + rgb_fx_ * (rot_[0] * xn + rot_[1] * yn + rot_[2]) + 0.5;
      out[2 * u + 1] = rgb_cy_ + rgb_fy_ * (rot_[3] * xn + rot_[4] * yn + rot_[5]);
    }
  }
  register_table_ = table;
}

// Samples the depth frame every sample_step_ pixels, projects each sample of at
// least min_depth_ exactly and fits homography_ to the pairs inside the colour
// image (least squares over all of them). Fewer than five pairs, or a
// degenerate fit, leave homography_valid_ false.
void CoordinateMapper::generateMappingMatrix(cv::Mat input_depth, cv::Mat input_rgb) {
  CV_Assert(!input_depth.empty() && input_depth.type() == CV_16UC1);
  CV_Assert(!input_rgb.empty() && input_rgb.type() == CV_8UC4);

  std::vector<cv::Point2f> depthPoints, colourPoints;
  depthPoints.reserve(1000);
  colourPoints.reserve(1000);
  // A step below 1 would never advance; the mapper itself only ever sets 20.
  const int step = sample_step_ > 0 ? sample_step_ : 1;
  for (int y = 0; y < input_depth.rows; y += step) {
    const uint16_t* row = input_depth.ptr<uint16_t>(y);
    for (int x = 0; x < input_depth.cols; x += step) {
      const uint16_t d = row[x];
      if (d < min_depth_) continue;
      const cv::Point p = depthCoordinate2RGB(x, y, d);
      if (p.x >= 0 && p.y >= 0 && p.x <= input_rgb.cols - 1 && p.y <= input_rgb.rows - 1) {
        depthPoints.emplace_back(static_cast<float>(x), static_cast<float>(y));
        colourPoints.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
      }
    }
  }
  if (depthPoints.size() < 5) {
    homography_valid_ = false;
    return;
  }
  homography_ = cv::findHomography(depthPoints, colourPoints, 0, 3.0, cv::noArray(), 2000, 0.995);
  homography_valid_ = !homography_.empty() && homography_.rows == 3 && homography_.cols == 3 &&
                      std::fabs(cv::determinant(homography_)) >= 1e-6;
}

}  // namespace tarnel
