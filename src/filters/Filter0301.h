// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Filter0301: the depth filter pipeline and its measuring-range state.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "filters/CameraMode.h"
#include "filters/FilterBands.h"
#include "filters/MeasuringRange_.h"

namespace tarnel {

// Cleans a CV_16UC1 depth image (millimetres) in place: undistortion, per-pixel
// correction, two adaptive box-filter passes at 1/mScale, range clamp, time
// filter. SetMode must precede a filtering Run. Runs on the calling thread and
// the object's own helper threads (FilterBands). Not thread-safe: calls on one
// object must not overlap. Members are public so the owning ImageFilters and
// in-library diagnostics can read the state; they are not part of the ABI.
class Filter0301 {
 public:
  Filter0301();

  void SetMode(CameraMode m);
  void SetMeasuringRange(MeasuringRange_& range);
  void SetMeasuringRange(unsigned char group, MeasuringRange_& range);
  void SetRangeValue(CameraMode m, int minDepth, int maxDepth);
  MeasuringRange_ GetMeasuringRange(CameraMode m);

  void InitFilterData(double fx, double fy, double cx, double cy, cv::Mat map1, cv::Mat map2,
                      cv::Mat realDepthMap);
  void Run(cv::Mat& depth, bool depthUndistortionEnabled, bool realDepthByMapEnabled, bool filterEnabled,
           bool timeFilterEnabled, bool removeEdgeEnabled);
  void ComputeRealDepthByMap(cv::Mat& mDepth, cv::Mat& mMapDepth);
  void adaptive_box_filtering(cv::Mat input, cv::Mat& output, unsigned short threshold);
  void adaptive_box_filter(unsigned short value, unsigned short* neighbours, unsigned short& out,
                           unsigned short threshold);
  void Compute3dCoord(int row, int column, unsigned short depth, cv::Point3d& point);
  // Threads of the row passes, the calling thread included (1: all on it);
  // until set, a few by the number of cores. The results do not depend on it.
  void SetWorkerThreads(int threads) { mBands.setThreads(threads); }

  // Measuring-range model.
  int mMode = 10;                 // last mode set; 10 until the first SetMode/SetRangeValue
  uint16_t mMaxDepth = 6000;      // depth at or above which a pixel is invalid
  uint16_t mMinDepth = 0;         // depth below which a pixel is invalid
  uint16_t mInvalidValue = 6000;  // written into pixels the range clamp rejects
  MeasuringRange_ mRanges[kRangeGroupCount];

  // Pipeline parameters (SetMode sets all of them; the start values are the
  // mode-0 row so a Run before SetMode is at least well defined).
  int mScale = 2;
  bool mRemoveEdge = true;
  int mBoxThreshold = 30;
  int mMinNeighbours = 6;
  float mTimeFilterThreshold = 20.0f;
  float mTimeFilterWeight = 0.4f;

  // Camera model and work images (kept between calls).
  double mInvFx = 0.0;
  double mInvFy = 0.0;
  double mCx = 0.0;
  double mCy = 0.0;
  cv::Mat mUndistortMap1;
  cv::Mat mUndistortMap2;
  cv::Mat mRealDepthMap;  // CV_32FC1 correction factors, reduced size
  cv::Mat mHistory;       // CV_32FC1 time filter state, full size
  cv::Mat mWork1;         // reduced image being filtered
  cv::Mat mWork2;         // output of the first box-filter pass

 private:
  void ClampAndTimeFilter(cv::Mat& depth, bool timeFilterEnabled);
  cv::Mat mRemapOut;   // remap target, so remap never reads the image it writes
  FilterBands mBands;  // threads of the row passes (they sleep between passes)
};

}  // namespace tarnel
