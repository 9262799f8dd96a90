// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Nearest-neighbour resize of depth images, fast for the pipeline's factor 2.
//
// The two fast factors are plain copies on the calling thread: a 640 x 480
// image takes a few tens of microseconds, less than waking helper threads.
#include "filters/ResizeNearest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace tarnel {

void ResizeNearest(const cv::Mat& src, cv::Mat& dst, double factor) {
  const bool half = factor == 0.5;
  const bool twice = factor == 2.0;
  if (src.type() != CV_16UC1 || src.dims != 2 || !(half || twice)) {
    cv::resize(src, dst, cv::Size(), factor, factor, cv::INTER_NEAREST);
    return;
  }
  // Output size exactly as cv::resize computes it (round half to even).
  const cv::Size out(cv::saturate_cast<int>(src.cols * factor),
                     cv::saturate_cast<int>(src.rows * factor));
  if (out.empty() || src.empty()) {
    cv::resize(src, dst, cv::Size(), factor, factor, cv::INTER_NEAREST);  // raises its own error
    return;
  }
  dst.create(out, CV_16UC1);
  const int srcCols = src.cols;
  const int srcRows = src.rows;
  if (half) {
    for (int y = 0; y < out.height; ++y) {
      const uint16_t* s = src.ptr<uint16_t>(std::min(2 * y, srcRows - 1));
      uint16_t* d = dst.ptr<uint16_t>(y);
      // Rounding up the width can ask for one column past the last: clamp it.
      const int full = std::min(out.width, (srcCols + 1) / 2);
      int x = 0;
      for (; x < full; ++x) d[x] = s[2 * x];
      for (; x < out.width; ++x) d[x] = s[srcCols - 1];
    }
    return;
  }
  // Doubling: each source row fills two output rows, each pixel two columns.
  for (int y = 0; y < srcRows; ++y) {
    const uint16_t* s = src.ptr<uint16_t>(y);
    uint16_t* d = dst.ptr<uint16_t>(2 * y);
    for (int x = 0; x < srcCols; ++x) d[2 * x] = d[2 * x + 1] = s[x];
    std::memcpy(dst.ptr<uint16_t>(2 * y + 1), d, sizeof(uint16_t) * out.width);
  }
}

}  // namespace tarnel
