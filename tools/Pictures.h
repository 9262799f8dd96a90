// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Pictures of a delivered frame a person would look at: colour-mapped depth, IR, colour, overlay, contact
// sheet, PLY cloud.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

#include "FrameCollector.h"

namespace tarnel::tools {

// Pinhole intrinsics of the camera whose pixel grid the depth image has (pixels).
struct Intrinsics {
  double fx = 0, fy = 0, cx = 0, cy = 0;
};

struct PictureOptions {
  std::string directory = ".";
  std::string prefix;  // file names: <prefix>depth.png ... <prefix>cloud.ply
  int cloudStep = 2;   // every step-th pixel in both directions goes into the cloud
  bool writeCloud = true;
};

struct PictureResult {
  std::vector<std::string> files;     // what was written, in order
  double minDepth = 0, maxDepth = 0;  // depth span of the colour map (mm)
  size_t cloudPoints = 0;
};

// Depth span for rendering: the 1st and 99th percentile of the non-zero pixels
// (0, 1 when there are none).
void depthSpan(const cv::Mat& depth16, double* minDepth, double* maxDepth);
// Rainbow depth (BGR) through the filter interface; zero depth black.
cv::Mat depthPicture(const cv::Mat& depth16, double minDepth, double maxDepth);
// Grey IR: the 99.5th percentile white, a square-root tone curve below it (BGR).
cv::Mat irPicture(const cv::Mat& ir16);
// Colour part (R, G, B bytes) as BGR.
cv::Mat colourPicture(const CollectedImage& colour);
// Colour with the depth picture blended over it where depth is valid; depth
// is brought to the colour size (nearest) when the sizes differ.
cv::Mat overlayPicture(const cv::Mat& colourBgr, const cv::Mat& depthBgr, const cv::Mat& depth16);
// Grid of the pictures, two a row (one cell for one picture, 2 x 2 for four),
// each scaled into a cell and labelled.
cv::Mat contactSheet(const std::vector<cv::Mat>& pictures, const std::vector<std::string>& labels);
// The filter interface's ComputePointCloud of the depth pixels of every
// step-th row and column within [minDepth, maxDepth), back-projected with `k`
// (x right, y up, z towards the viewer, millimetres). `begin` is told how
// many points the cloud holds and returns whether to go on; `point` is then
// given each point in the cloud's order with the colour of its pixel (R, G,
// B; grey 200 without `colourBgr`, which is brought to the depth size,
// nearest, when the sizes differ). Returns the number of points in the
// cloud; *given, how many went to `point` (fewer when the walk and the cloud
// disagree).
using CloudBegin = std::function<bool(int count)>;
using CloudPoint = std::function<void(int index, const float xyz[3], const uint8_t rgb[3])>;
int forEachCloudPoint(const cv::Mat& depth16, const cv::Mat& colourBgr, const Intrinsics& k, int step,
                      double minDepth, double maxDepth, const CloudBegin& begin, const CloudPoint& point,
                      int* given);
// Binary PLY of the depth pixels in [minDepth, maxDepth) back-projected with
// `k` through the filter interface's ComputePointCloud (x right, y up, z
// towards the viewer, millimetres), coloured by `colourBgr` at the same pixel.
// Returns the number of points, or -1 when the file cannot be written.
long writePointCloud(const std::string& path, const cv::Mat& depth16, const cv::Mat& colourBgr,
                     const Intrinsics& k, int step, double minDepth, double maxDepth);

// Everything above for one frame. False with a message when a part is missing
// or a file cannot be written (the files written so far are listed).
bool writePictures(const CollectedFrame& frame, const Intrinsics& k, const PictureOptions& options,
                   PictureResult* result, std::string* error);

}  // namespace tarnel::tools
