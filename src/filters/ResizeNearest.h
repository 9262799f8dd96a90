// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Nearest-neighbour resize on the calling thread: depth images, fast for the pipeline's factor 2, and any
// image.
#pragma once

#include <opencv2/core.hpp>

namespace tarnel {

// Same result as cv::resize(src, dst, cv::Size(), factor, factor,
// cv::INTER_NEAREST): output size round(size * factor), source index
// min(floor(i / factor), size - 1). Factors 0.5 and 2 on CV_16UC1 images run
// as copies; everything else as ResizeNearestTo. `dst` must not share memory
// with `src`.
void ResizeNearest(const cv::Mat& src, cv::Mat& dst, double factor);

// Same result as cv::resize(src, dst, dsize, fx, fy, cv::INTER_NEAREST), on
// the calling thread instead of OpenCV's pool: with `dsize` empty the output
// is round(size * f) and f the scale, else the scale is dsize / size; the
// source column of output column x is min(floor(x * (1 / scale)), cols - 1),
// rows likewise. `dst` keeps its buffer when it already has the output's
// size and type (a header over part of a larger frame). 2-D images only;
// anything cv::resize refuses (an empty image, no scale) goes to it for its
// error. `dst` must not share memory with `src`.
void ResizeNearestTo(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, double fx = 0, double fy = 0);

}  // namespace tarnel
