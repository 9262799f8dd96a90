// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table projection of one depth pixel into the colour image.
#pragma once

namespace tarnel {

// Table projection of one depth pixel: colour column X = trunc(table[0] +
// shift_x_ / d) and row Y = trunc(table[1] + shift_y_ / d), the quotients
// taken from the per-depth shift table. A position lands when it truncates
// into [0, cols) x [0, rows), i.e. lies in (-1, cols) x (-1, rows); NaN and
// out-of-range values never land, so no conversion overflows. Plain
// conversions: they truncate on every processor, where a vector library's
// double-to-int "truncation" rounded to nearest on one of them.
class TableProjection {
 public:
  TableProjection(const double* shift, int cols, int rows) : shift_(shift), cols_(cols), rows_(rows) {}

  bool operator()(const double* table, int d, int& X, int& Y) const {
    const double vx = table[0] + shift_[2 * d];
    const double vy = table[1] + shift_[2 * d + 1];
    if (!(vx > -1.0 && vx < cols_ && vy > -1.0 && vy < rows_)) return false;
    X = static_cast<int>(vx);
    Y = static_cast<int>(vy);
    return true;
  }

 private:
  const double* shift_;
  double cols_, rows_;
};

}  // namespace tarnel
