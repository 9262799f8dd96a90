// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table projection of one depth pixel into the colour image.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

namespace tarnel {

// Table projection of one depth pixel: colour column X = trunc(table[0] +
// shift_x_ / d) and row Y = trunc(table[1] + shift_y_ / d), the quotients
// taken from the per-depth shift table. A position lands when it truncates
// into [0, cols) x [0, rows), i.e. lies in (-1, cols) x (-1, rows); NaN and
// out-of-range values never land, so no conversion overflows.
class TableProjection {
 public:
  TableProjection(const double* shift, int cols, int rows) : shift_(shift), cols_(cols), rows_(rows) {}

  bool operator()(const double* table, int d, int& X, int& Y) const {
#if CV_SIMD128_64F
    // Column and row side by side: the same IEEE additions and truncations.
    const cv::v_float64x2 v = cv::v_load(table) + cv::v_load(shift_ + 2 * d);
    if (!cv::v_check_all((v > below_) & (v < limit_))) return false;
    const cv::v_int32x4 xy = cv::v_trunc(v);
    X = cv::v_extract_n<0>(xy);
    Y = cv::v_extract_n<1>(xy);
    return true;
#else
    const double vx = table[0] + shift_[2 * d];
    const double vy = table[1] + shift_[2 * d + 1];
    if (!(vx > -1.0 && vx < cols_ && vy > -1.0 && vy < rows_)) return false;
    X = static_cast<int>(vx);
    Y = static_cast<int>(vy);
    return true;
#endif
  }

 private:
  const double* shift_;
  double cols_, rows_;
#if CV_SIMD128_64F
  cv::v_float64x2 below_ = cv::v_setall_f64(-1.0);
  cv::v_float64x2 limit_ = cv::v_float64x2(cols_, rows_);
#endif
};

}  // namespace tarnel
