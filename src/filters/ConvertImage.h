// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth conversion of single-channel images that keeps invalid (zero) pixels zero.
#pragma once

#include <opencv2/core.hpp>

namespace tarnel {

// Converts a single-channel image between 8-bit, 16-bit and float depths
// (8U->16U, 16U->8U, 16U->32F, 32F->16U): a non-zero pixel p becomes
// alpha * p + beta, truncated toward zero and saturated for integer targets;
// zero stays zero. An empty src leaves dst alone; dst is (re)created unless it
// already has src's size and `type`. Other pairs leave the created dst unfilled.
void convertImage(cv::Mat src, cv::Mat& dst, int type, float alpha, float beta);

}  // namespace tarnel
