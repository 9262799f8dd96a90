// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth-colour registration model: factory calibration, depth bounds and frame mapping.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/CameraMode.h"
#include "filters/MeasuringRange_.h"
#include "registration/LandingGrid.h"
#include "registration/StripeWorkers.h"

namespace tarnel {

// A depth pixel (u, v) of depth d (mm) is back-projected with the depth
// intrinsics, moved into the colour camera by R and t and projected with the
// colour intrinsics. Lens distortion is validated and kept but not modelled.
//
// Threads: the class does no locking. Set-up calls and mapping calls on one
// object must not overlap; the owner serialises them.
//
// The data members are the model's state and stay public so that the owner
// and the tests can inspect them; the mapping operations keep private scratch
// buffers of their own.
class CoordinateMapper {
 public:
  CoordinateMapper();

  // Installs a calibration (see CoordinateMapper.cpp for the checks).
  void initCoordinateMapper(cv::Mat depth_intrinsic, cv::Mat depth_distortCoeff, cv::Mat rgb_intrinsic,
                            cv::Mat rgb_distortCoeff, cv::Mat rotation_matrix, cv::Mat translation_matrix,
                            cv::Mat fundamental_matrix, int depth_orientation);

  // Depth bounds by mode and measuring range.
  void setMode(CameraMode m);
  void SetMeasuringRange(unsigned char group, MeasuringRange_& range);
  void SetMeasuringRange(MeasuringRange_& range);
  void SetRangeValue(CameraMode m, int lower, int upper);

  // Advances with every call above that can change what the mapping
  // operations give (calibration, depth bounds): a result kept from before
  // is not one the mapper gives now. Read like the rest, under the owner's lock.
  uint32_t generation() const { return generation_; }

  // Exact projection of depth pixel (column x, row y) into the colour image.
  cv::Point depthCoordinate2RGB(int x, int y, unsigned short depth);
  // Rebuilds register_table_ from the installed calibration.
  void InitRegisterParam();
  // Fits homography_ to sampled projections of one depth frame.
  void generateMappingMatrix(cv::Mat input_depth, cv::Mat input_rgb);

  // Table-based frame mapping (CoordinateMapperFrames.cpp).
  int mapDepthFrameToRGBSpace_(cv::Mat input_depth, cv::Mat input_rgb, cv::Mat& output);
  void mapRGBFrameToDepthIRSpace(cv::Mat input_depth, cv::Mat input_ir, cv::Mat input_rgb, cv::Mat& depthOut,
                                 cv::Mat& irOut, cv::Mat unused);
  // Helper threads of mapDepthFrameToRGBSpace_ and mapRGBFrameToDepthIRSpace
  // (the calling thread works too); by default as the cores allow. The results
  // do not depend on it.
  void setStripeHelpers(int helpers);
  // The same into images the caller provides (see CoordinateMapperFrames.cpp).
  // Helpers: the splat's passes shared with all the mapper's helper threads, rgb_coords_ filled.
  // Paired: shared with one of them, rgb_coords_ filled.
  // Lean: on the calling thread alone, rgb_coords_ left as it is.
  enum class SplatMode { Helpers, Paired, Lean };
  void mapRGBFrameToDepthIRSpaceInto(cv::Mat input_depth, cv::Mat input_ir, cv::Size colourSize,
                                     cv::Mat depthOut, cv::Mat irOut, SplatMode mode = SplatMode::Helpers);

  // Homography-based frame mapping with resize fallbacks (CoordinateMapperHomography.cpp).
  void mapDepthFrameToRGBSpace(cv::Mat input_depth, cv::Mat input_rgb, cv::Mat& output);
  void mapRGBFrameToDepthSpace(cv::Mat input_depth, cv::Mat input_rgb, cv::Mat& output);
  void mapRGBFrameToIRSpace(cv::Mat input_ir, cv::Mat input_rgb, cv::Mat& output);

  int mode_ = 0;                // CameraMode last set
  int sample_step_ = 20;        // grid step of generateMappingMatrix, pixels
  uint16_t min_depth_ = 250;    // mm; depths must exceed it to be mapped
  uint16_t max_depth_ = 1450;   // mm; upper depth bound of mapping
  cv::Mat depth_intrinsic_;     // 3x3 CV_64F
  cv::Mat depth_distortCoeff_;  // 5 or 8 CV_64F; validated, never read
  cv::Mat rgb_intrinsic_;       // 3x3 CV_64F
  cv::Mat rgb_distortCoeff_;    // 5 or 8 CV_64F; validated, never read
  cv::Mat rotation_;            // 3x3 CV_64F, depth camera to colour camera
  cv::Mat translation_;         // 3x1 CV_64F, millimetres
  cv::Mat homography_;          // 3x3 CV_64F, depth pixel to colour pixel
  bool homography_valid_ = false;
  MeasuringRange_ ranges_[kRangeGroupCount];
  double depth_fx_ = 0, depth_fy_ = 0, depth_cx_ = 0, depth_cy_ = 0;
  double depth_inv_fx_ = 0, depth_inv_fy_ = 0;
  double rgb_fx_ = 0, rgb_fy_ = 0, rgb_cx_ = 0, rgb_cy_ = 0;
  double rot_[9] = {};                // r00 .. r22, row-major
  double trans_[3] = {};              // t0, t1, t2
  float occlusion_ratio_ = 0.05f;     // relative depth margin of the occlusion test
  cv::Mat zbuffer_;                   // CV_16UC1, colour size: nearest depth around each colour pixel
  cv::Mat rgb_coords_;                // CV_32SC2, depth size: colour (column, row) of each depth pixel
  cv::Mat register_table_;            // CV_64FC2, depth size: depth-independent colour position
  double shift_x_ = 0, shift_y_ = 0;  // t0 * rgb_fx_, t1 * rgb_fy_
  int depth_orientation_ = 0;
  bool table_stale_ = false;  // register_table_ must be rebuilt before its next use

 private:
  uint32_t generation_ = 0;
  // Size register_table_ has (or will have once rebuilt) for the depth images it maps.
  cv::Size tableSize() const;
  // Rebuilds the table when stale and the per-depth shifts when the shifts changed.
  void prepareTables();
  // The depth/IR splat of mapRGBFrameToDepthIRSpace into cols x rows images.
  void splatDepthIr(const cv::Mat& input_depth, const cv::Mat& input_ir, uint16_t* depth, uint16_t* ir,
                    int cols, int rows, SplatMode mode);
  // shift_x_ / d and shift_y_ / d (as shift * (1.0 / d)) for every 16-bit depth,
  // interleaved; built for shiftsFor_.
  std::vector<double> depthShift_;
  double shiftsFor_[2] = {0, 0};
  bool depthShiftValid_ = false;
  // Per-frame scratch of colour onto depth, kept between frames: landing cell
  // of each depth pixel (a spare cell past the picture's if none), landing row
  // extent of each depth row, the nearest depth landed on each colour cell
  // (on the calling thread alone) or per band, and one depth row's landing
  // cells per part (without the occlusion test).
  std::vector<uint32_t> landing_;
  std::vector<int> rowMinY_, rowMaxY_;
  std::vector<uint16_t> zcells_;
  std::vector<uint16_t> bandScratch_;
  std::vector<uint32_t> rowScratch_;
  // The occlusion test as a smallest depth difference per depth, for the
  // ratio (its bits) and bounds it was built for.
  void prepareOcclusionSteps(float ratio, unsigned lo, unsigned hi);
  std::vector<int32_t> occlusionFrom_;
  uint32_t stepsRatioBits_ = 0;
  unsigned stepsLo_ = 0, stepsHi_ = 0;
  bool occlusionStepsValid_ = false;
  LandingGrid landingGrid_;  // the depth-onto-colour splat
  // Helper threads of the mappings, started at their first use.
  StripeWorkers& stripeWorkers();
  std::unique_ptr<StripeWorkers> workers_;
};

}  // namespace tarnel
