// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Exported depth-filter interface: the abstract class and its factory.
#pragma once

#include <opencv2/core.hpp>

#include "filters/CameraMode.h"
#include "filters/MeasuringRange_.h"

namespace tarnel {

// The virtual slots below are an ABI seen by native code outside this library:
// keep their order and signatures. Depth images are CV_16UC1 in millimetres.
// No call locks anything; calls on one object must not overlap.
class ImageFiltersApi {
 public:
  virtual ~ImageFiltersApi() = default;

  // Radial distance to depth along the optical axis, in place.
  virtual void ComputeRealDepth(cv::Mat& depth, float fx, float fy, float cx, float cy) = 0;
  // Rainbow rendering of depth between the two bounds; valid until the next call.
  virtual cv::Mat& ApplyColorMap(const cv::Mat& depth, double minDepth, double maxDepth) = 0;
  // Shaded surface-normal rendering; valid until the next call.
  virtual cv::Mat& ApplyNormalMap(cv::Mat& mask, const cv::Mat& depth) = 0;
  // Coloured point cloud; returns the number of points.
  virtual int ComputePointCloud(cv::Mat& depth, const cv::Mat& unused, float fx, float fy, float cx, float cy,
                                bool angleFilter, int step, double minDepth, double maxDepth) = 0;
  // Point `index` of the last cloud: 0, or -1 when out of range.
  virtual int GetPos(int index, float* x, float* y, float* z) = 0;
  virtual int GetColor(int index, float* r, float* g, float* b) = 0;
  // Depth pixels with weak IR return become the image maximum, in place.
  virtual void ApplyIRFilter(cv::Mat& depth, const cv::Mat& ir, int strength) = 0;
  // Upper bound of the analysis utilities: 80 % of `depth`.
  virtual void setMaxDepth(unsigned int depth) = 0;
  virtual void SetMode(CameraMode mode) = 0;
  virtual void InitFilterData(double fx, double fy, double cx, double cy, cv::Mat map1, cv::Mat map2,
                              cv::Mat realDepthMap) = 0;
  virtual void Compute3dCoord(int row, int column, unsigned short depth, cv::Point3d& point) = 0;
  // Replaces range group 0.
  virtual void SetMeasuringRange(MeasuringRange_& range) = 0;
  // Replaces range group `group` (0..2; others ignored).
  virtual void SetMeasuringRange(unsigned char group, MeasuringRange_& range) = 0;
  virtual void Run(cv::Mat& depth, bool depthUndistortionEnabled, bool realDepthByMapEnabled,
                   bool filterEnabled, bool timeFilterEnabled, bool removeEdgeEnabled) = 0;
  virtual void SetRangeValue(CameraMode mode, int minDepth, int maxDepth) = 0;
  virtual MeasuringRange_ GetMeasuringRange(CameraMode mode) = 0;
};

}  // namespace tarnel

// Creates an ImageFilters on the heap; the caller deletes it through the
// virtual destructor.
extern "C" __attribute__((visibility("default"))) tarnel::ImageFiltersApi* GetImageFilters();
