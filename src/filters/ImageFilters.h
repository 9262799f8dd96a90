// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// ImageFilters: the implementation behind the exported filter interface.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "filters/Filter0301.h"
#include "filters/FilterBands.h"
#include "filters/ImageFiltersApi.h"

namespace tarnel {

// One point of the cloud: position in millimetres (y up, z toward the camera,
// so negative) and colour in 0..1.
struct CloudPoint {
  // Left uninitialised on purpose: the cloud is resized to its point count and
  // then every point is written, so zero-filling first would be wasted work.
  CloudPoint() {}  // NOLINT(modernize-use-equals-default): keeps resize from zeroing
  CloudPoint(float x_, float y_, float z_, float r_, float g_, float b_)
      : x(x_), y(y_), z(z_), r(r_), g(g_), b(b_) {}
  float x, y, z;
  float r, g, b;
};

// Owns one Filter0301 and the depth analysis utilities. Mode and range calls
// are forwarded to the filter after this object has updated its own bounds.
// Not thread-safe; members are public for in-library inspection only.
class ImageFilters : public ImageFiltersApi {
 public:
  ImageFilters();
  ~ImageFilters() override;

  void ComputeRealDepth(cv::Mat& depth, float fx, float fy, float cx, float cy) override;
  cv::Mat& ApplyColorMap(const cv::Mat& depth, double minDepth, double maxDepth) override;
  cv::Mat& ApplyNormalMap(cv::Mat& mask, const cv::Mat& depth) override;
  int ComputePointCloud(cv::Mat& depth, const cv::Mat& unused, float fx, float fy, float cx, float cy,
                        bool angleFilter, int step, double minDepth, double maxDepth) override;
  int GetPos(int index, float* x, float* y, float* z) override;
  int GetColor(int index, float* r, float* g, float* b) override;
  void ApplyIRFilter(cv::Mat& depth, const cv::Mat& ir, int strength) override;
  void setMaxDepth(unsigned int depth) override;
  void SetMode(CameraMode mode) override;
  void InitFilterData(double fx, double fy, double cx, double cy, cv::Mat map1, cv::Mat map2,
                      cv::Mat realDepthMap) override;
  void Compute3dCoord(int row, int column, unsigned short depth, cv::Point3d& point) override;
  void SetMeasuringRange(MeasuringRange_& range) override;
  void SetMeasuringRange(unsigned char group, MeasuringRange_& range) override;
  void Run(cv::Mat& depth, bool depthUndistortionEnabled, bool realDepthByMapEnabled, bool filterEnabled,
           bool timeFilterEnabled, bool removeEdgeEnabled) override;
  void SetRangeValue(CameraMode mode, int minDepth, int maxDepth) override;
  MeasuringRange_ GetMeasuringRange(CameraMode mode) override;

  // Grazing-angle pixels (normal within about 2 degrees of perpendicular to
  // the viewing ray, tested on a grid of `step`) become the image maximum.
  void ApplyAngleFilter(cv::Mat& depth, float invFx, float invFy, float cx, float cy, int step);

  // Threads of the parallel passes, the calling thread included; 1 runs
  // them on the calling thread. Until set, a few by the number of cores.
  void SetWorkerThreads(int threads);
  int WorkerThreads();
  // Keeps the point cloud to its plain per-point loop (the results are the
  // same; the tests compare both loops on every processor).
  void UsePortableKernels(bool portable) { mPortableKernels = portable; }

  static constexpr int kIrThresholdSize = 2000;

  uint32_t mMaxDepth = 2100;  // upper depth bound of the utilities, millimetres
  uint32_t mMinDepth = 0;     // lower depth bound of the utilities
  MeasuringRange_ mRanges[kRangeGroupCount];
  Filter0301 mFilter;

  cv::Mat mIrBlur;                          // CV_16UC1, 3x3 blur of the depth (IR filter)
  cv::Mat mColorMap8u;                      // CV_8UC1, depth scaled to 0..255
  cv::Mat mNormalPadded;                    // CV_16UC1, depth padded by one pixel and blurred
  cv::Mat mColorMap;                        // CV_8UC3 (B, G, R), also the colour source of the cloud
  cv::Mat mNormalMap;                       // CV_8UC3 shaded normals
  uint16_t mIrThreshold[kIrThresholdSize];  // IR amplitude threshold by depth (mm)
  std::vector<CloudPoint> mPointCloud;
  cv::Mat mAngleBlur;         // CV_16UC1, blurred depth of the angle filter
  cv::Mat mAngleMask;         // CV_8UC1, 255 on grazing-angle pixels
  int32_t mInvalidDepth = 0;  // written by ComputeRealDepth into out-of-range pixels

 private:
  // Guards the mode and measuring-range model (mMaxDepth, mMinDepth, mRanges
  // and the pipeline's ranges): the engine sets them from application
  // threads (depth range, calibration-driven set-up), which may run at once.
  mutable std::mutex mRangeMutex;
  cv::Mat mNormalBorder;                  // padded depth before the blur
  uint32_t mRainbow32[256];               // OpenCV's rainbow map per 8-bit value: B, G, R, 0 bytes
  uint8_t mRainbowPlanes[3][256];         // the same as three planes: B, G, R
  alignas(16) float mUnitColour[256][4];  // the same as the cloud's colours: R, G, B over 255, 0
  // mColorMap8u of ApplyColorMap, and mColorMap sized for its colours.
  cv::Mat& ColorMapLevels(const cv::Mat& depth, double minDepth, double maxDepth);
  // Whether OpenCV's 8-bit conversion gives LevelsRowFused's bytes here.
  static bool FusedLevelsAgree();
  FilterBands mBands;                     // threads of the parallel passes
  bool mPortableKernels = false;          // point cloud by its plain loop
  std::vector<float> mCloudColumnFactor;  // a * (x - cx) per column of the cloud
  std::vector<int> mCloudBandStart;       // first point index of each band of rows
  std::vector<float> mCloudSpill;         // last row of each band before it is placed
  std::vector<float> mAngleColumnFactor;  // invFx * (c - cx) of the angle filter
  std::vector<float> mAngleRowFactor;     // invFy * (cy - r)
};

}  // namespace tarnel
