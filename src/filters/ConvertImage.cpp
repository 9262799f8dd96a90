// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth conversion of single-channel images that keeps invalid (zero) pixels zero.
#include "filters/ConvertImage.h"

#include <cstdint>

namespace tarnel {
namespace {

// Truncates toward zero and saturates to [0, hi]; NaN gives 0.
template <typename T>
T TruncSaturate(float v, float hi) {
  // Written as a negation so that NaN also lands here; the cast below is undefined for NaN.
  if (!(v > 0.0f)) return 0;
  if (v >= hi) return static_cast<T>(hi);
  return static_cast<T>(v);
}

// S and D must match the element types of the two images. Since f sees only non-zero pixels, beta
// cannot turn an invalid zero into a reading.
template <typename S, typename D, typename F>
void ConvertRows(const cv::Mat& src, cv::Mat& dst, F f) {
  for (int y = 0; y < src.rows; ++y) {
    const S* s = src.ptr<S>(y);
    D* d = dst.ptr<D>(y);
    for (int x = 0; x < src.cols; ++x) d[x] = s[x] == 0 ? D(0) : f(s[x]);
  }
}

}  // namespace

// Taking src by value copies only the header, which keeps the old pixels alive if dst is the same
// image and gets reallocated.
void convertImage(cv::Mat src, cv::Mat& dst, int type, float alpha, float beta) {
  if (src.empty()) return;
  if (!(dst.dims == 2 && dst.rows == src.rows && dst.cols == src.cols && dst.type() == type &&
        dst.data != nullptr)) {
    dst.create(src.rows, src.cols, type);
  }
  if (src.channels() != 1 || dst.channels() != 1) return;
  const int from = src.depth();
  const int to = dst.depth();
  if (from == CV_8U && to == CV_16U) {
    ConvertRows<uint8_t, uint16_t>(src, dst, [=](uint8_t p) {
      return TruncSaturate<uint16_t>(alpha * static_cast<float>(p) + beta, 65535.0f);
    });
  } else if (from == CV_16U && to == CV_8U) {
    // With alpha 0.5 and beta 10, 101 gives 60.5 and is stored as 60, 600 gives 310 and saturates
    // to 255, and 0 stays 0.
    ConvertRows<uint16_t, uint8_t>(src, dst, [=](uint16_t p) {
      return TruncSaturate<uint8_t>(alpha * static_cast<float>(p) + beta, 255.0f);
    });
  } else if (from == CV_16U && to == CV_32F) {
    // No clamping here: negative and fractional results are kept.
    ConvertRows<uint16_t, float>(src, dst, [=](uint16_t p) { return alpha * static_cast<float>(p) + beta; });
  } else if (from == CV_32F && to == CV_16U) {
    ConvertRows<float, uint16_t>(
        src, dst, [=](float p) { return TruncSaturate<uint16_t>(alpha * p + beta, 65535.0f); });
  }
}

}  // namespace tarnel
