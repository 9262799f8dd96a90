// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Conversion of delivered depth, IR and colour pixels into RGBA_8888 display pixels.
#include "display/DisplayConversion.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace tarnel {

int Y16ToRgba(const char* src, char* dst, int width, int height, int maxValue) {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || maxValue < 1) return -1;
  const double alpha = 255.0 / maxValue;
  // Headers over the caller's memory; the one 8-bit intermediate is the only allocation.
  const cv::Mat in(height, width, CV_16UC1, const_cast<char*>(src));
  cv::Mat out(height, width, CV_8UC4, dst);
  cv::Mat grey;
  in.convertTo(grey, CV_8UC1, alpha, 0.0);
  cv::cvtColor(grey, out, cv::COLOR_GRAY2BGRA);
  return 0;
}

int RgbToRgba(const char* src, char* dst, int width, int height) {
  if (src == nullptr || dst == nullptr || width <= 0 || height <= 0) return -1;
  const cv::Mat in(height, width, CV_8UC3, const_cast<char*>(src));
  cv::Mat out(height, width, CV_8UC4, dst);
  // RGB to RGBA keeps the three bytes where they are and appends alpha 255.
  cv::cvtColor(in, out, cv::COLOR_RGB2RGBA);
  return 0;
}

}  // namespace tarnel
