// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Straightforward per-pixel versions of the filter loops, the reference the
// optimised library code must match bit for bit.
#pragma once

#include <cstdint>
#include <cstdlib>

#include <opencv2/core.hpp>

namespace tarnel::test {

// Nearest-neighbour resize by an integer factor: down takes every s-th pixel,
// up repeats each pixel s times.
inline cv::Mat RefDown(const cv::Mat& src, int s) {
  cv::Mat dst(src.rows / s, src.cols / s, src.type());
  for (int y = 0; y < dst.rows; ++y)
    for (int x = 0; x < dst.cols; ++x) dst.at<uint16_t>(y, x) = src.at<uint16_t>(y * s, x * s);
  return dst;
}

inline cv::Mat RefUp(const cv::Mat& src, int s) {
  cv::Mat dst(src.rows * s, src.cols * s, src.type());
  for (int y = 0; y < dst.rows; ++y)
    for (int x = 0; x < dst.cols; ++x) dst.at<uint16_t>(y, x) = src.at<uint16_t>(y / s, x / s);
  return dst;
}

// Remap through integer-valued float maps; outside the source gives 0.
inline cv::Mat RefRemap(const cv::Mat& src, const cv::Mat& mapX, const cv::Mat& mapY) {
  cv::Mat dst(mapX.size(), CV_16UC1);
  for (int y = 0; y < dst.rows; ++y) {
    for (int x = 0; x < dst.cols; ++x) {
      const int sx = static_cast<int>(mapX.at<float>(y, x));
      const int sy = static_cast<int>(mapY.at<float>(y, x));
      const bool inside = sx >= 0 && sy >= 0 && sx < src.cols && sy < src.rows;
      dst.at<uint16_t>(y, x) = inside ? src.at<uint16_t>(sy, sx) : 0;
    }
  }
  return dst;
}

inline void RefCorrect(cv::Mat& depth, const cv::Mat& factors, uint16_t lo, uint16_t hi) {
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      uint16_t& v = depth.at<uint16_t>(y, x);
      v = (v < lo || v >= hi) ? 0 : static_cast<uint16_t>(factors.at<float>(y, x) * static_cast<float>(v));
    }
  }
}

// One adaptive box-filter pass over the radius-2 diamond; writes only
// rows and columns 2 .. n-3 of `out`.
inline void RefBoxFilter(const cv::Mat& in, cv::Mat& out, int threshold, int minNeighbours, bool removeEdge) {
  if (in.rows < 5 || in.cols < 5) return;
  const int dy[12] = {-1, -1, -1, 0, 0, 1, 1, 1, -2, 2, 0, 0};
  const int dx[12] = {-1, 0, 1, -1, 1, -1, 0, 1, 0, 0, -2, 2};
  for (int y = 2; y < in.rows - 2; ++y) {
    for (int x = 2; x < in.cols - 2; ++x) {
      const int v = in.at<uint16_t>(y, x);
      unsigned count = 1, sum = static_cast<unsigned>(v);
      for (int k = 0; k < 12; ++k) {
        const int n = in.at<uint16_t>(y + dy[k], x + dx[k]);
        if (std::abs(n - v) < threshold) {
          ++count;
          sum += static_cast<unsigned>(n);
        }
      }
      uint16_t r;
      if (static_cast<int>(count) > minNeighbours) {
        r = static_cast<uint16_t>(sum / count);
      } else {
        r = removeEdge ? 0 : static_cast<uint16_t>(v);
      }
      out.at<uint16_t>(y, x) = r;
    }
  }
}

// Range clamp followed, when `history` is given, by the time filter.
inline void RefClampTime(cv::Mat& depth, uint16_t lo, uint16_t hi, uint16_t invalid, cv::Mat* history,
                         float threshold, float weight) {
  if (history != nullptr && (history->empty() || history->size() != depth.size())) {
    depth.convertTo(*history, CV_32F);
  }
  for (int y = 0; y < depth.rows; ++y) {
    for (int x = 0; x < depth.cols; ++x) {
      uint16_t& v = depth.at<uint16_t>(y, x);
      if (v < lo || v >= hi) v = invalid;
      if (history == nullptr) continue;
      float& h = history->at<float>(y, x);
      float s = static_cast<float>(v);
      if (std::abs(h - s) < threshold) s = weight * s + (1.0f - weight) * h;
      h = s;
      v = static_cast<uint16_t>(s);
    }
  }
}

// Random depth around `base` with noise of +-spread and a share of zero pixels.
inline cv::Mat RandomDepth(cv::RNG& rng, int rows, int cols, int base, int spread, double zeroShare) {
  cv::Mat m(rows, cols, CV_16UC1);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      int v = base + rng.uniform(-spread, spread + 1);
      if (rng.uniform(0.0, 1.0) < zeroShare) v = 0;
      m.at<uint16_t>(y, x) = static_cast<uint16_t>(std::max(0, std::min(65535, v)));
    }
  }
  return m;
}

inline bool Identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

}  // namespace tarnel::test
