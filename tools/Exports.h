// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Files of a delivered frame that other tools read: 16-bit PNG depth and IR, calibration JSON, a point cloud
// in metres (docs/EXPORTS.md).
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "FrameCollector.h"
#include "Pictures.h"
#include "protocol/CameraParameters.h"

namespace tarnel::tools {

// The calibration of the stream's current output: the sizes delivered and
// the intrinsics the engine adapted to them, and the pose of colour relative
// to depth as read from the camera.
struct OutputCalibration {
  int depthWidth = 0, depthHeight = 0, colourWidth = 0, colourHeight = 0;
  CameraParameters depth{};
  RgbCameraParameters colour{};
  CameraExtrinsicParameter extrinsic{};
  // Whether depth and IR are delivered on the colour camera's pixel grid.
  bool depthOnColourGrid = false;
  std::string serialNumber, firmwareVersion;
};

// The calibration as one JSON object (docs/EXPORTS.md).
std::string calibrationJson(const OutputCalibration& calibration);

// A 16-bit one-channel image as a 16-bit grey PNG, pixel values unchanged
// (depth in millimetres, IR in the camera's counts). False when `image` is
// not 16-bit or the file cannot be written.
bool write16BitPng(const std::string& path, const CollectedImage& image);

// Binary PLY of every `step`-th non-zero depth pixel back-projected with the
// pinhole `k`: metres, x right, y down, z forward along the optical axis
// (the camera's own frame, as OpenCV has it), coloured by `colourBgr` at the
// same pixel when it has the depth's size. The number of points, or -1 when
// the file cannot be written.
long writeMetricPointCloud(const std::string& path, const cv::Mat& depth16, const cv::Mat& colourBgr,
                           const Intrinsics& k, int step);

struct ExportOptions {
  std::string directory = ".";
  std::string prefix;  // file names: <prefix>depth16.png <prefix>ir16.png <prefix>points.ply
  int cloudStep = 1;
  bool writeCloud = true;
};

// The frame's 16-bit depth and IR PNGs and its metric cloud (what it
// carries: a colour-only frame gives none). Appends the files written to
// `files`. False with a message when a file cannot be written.
bool writeExports(const CollectedFrame& frame, const Intrinsics& k, const ExportOptions& options,
                  std::vector<std::string>* files, std::string* error);

}  // namespace tarnel::tools
