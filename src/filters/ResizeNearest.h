// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Nearest-neighbour resize of depth images, fast for the pipeline's factor 2.
#pragma once

#include <opencv2/core.hpp>

namespace tarnel {

// Same result as cv::resize(src, dst, cv::Size(), factor, factor,
// cv::INTER_NEAREST): output size round(size * factor), source index
// min(floor(i / factor), size - 1). Factors 0.5 and 2 on CV_16UC1 images run
// as copies on the calling thread; everything else goes to cv::resize. `dst` must not
// share memory with `src`.
void ResizeNearest(const cv::Mat& src, cv::Mat& dst, double factor);

}  // namespace tarnel
