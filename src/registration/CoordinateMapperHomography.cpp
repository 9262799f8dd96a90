// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Homography-based frame mapping, with plain resizing while no homography has been fitted.
#include <opencv2/imgproc.hpp>

#include "registration/CoordinateMapper.h"

namespace tarnel {

// Colour (CV_8UC4) in depth geometry: with a valid homography each depth pixel
// takes the colour pixel homography_ sends it to (nearest neighbour, black
// outside the colour image) and pixels of depth 10 mm or less are blacked
// out; otherwise the colour image is resized bilinearly to the depth size.
// `output` keeps its buffer when its size and type already fit.
void CoordinateMapper::mapDepthFrameToRGBSpace(cv::Mat input_depth, cv::Mat input_rgb, cv::Mat& output) {
  CV_Assert(!input_depth.empty() && input_depth.type() == CV_16UC1);
  CV_Assert(!input_rgb.empty() && input_rgb.type() == CV_8UC4);
  if (!homography_valid_) {
    cv::resize(input_rgb, output, input_depth.size(), 0, 0, cv::INTER_LINEAR);
    return;
  }
  const cv::Mat inverse = homography_.inv(cv::DECOMP_LU);
  cv::warpPerspective(input_rgb, output, inverse, input_depth.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
  output.setTo(cv::Scalar::all(0), input_depth <= 10);
}

// Depth (CV_16UC1) in colour geometry: warped with homography_ (nearest
// neighbour, 0 outside the depth image) when valid, else resized bilinearly to
// the colour size. `input_rgb` (CV_8UC4) gives only the size.
void CoordinateMapper::mapRGBFrameToDepthSpace(cv::Mat input_depth, cv::Mat input_rgb, cv::Mat& output) {
  CV_Assert(!input_depth.empty() && input_depth.type() == CV_16UC1);
  CV_Assert(!input_rgb.empty() && input_rgb.type() == CV_8UC4);
  if (!homography_valid_) {
    cv::resize(input_depth, output, input_rgb.size(), 0, 0, cv::INTER_LINEAR);
    return;
  }
  cv::warpPerspective(input_depth, output, homography_, input_rgb.size(), cv::INTER_NEAREST,
                      cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

// IR (CV_16UC1) in colour geometry, as mapRGBFrameToDepthSpace.
void CoordinateMapper::mapRGBFrameToIRSpace(cv::Mat input_ir, cv::Mat input_rgb, cv::Mat& output) {
  CV_Assert(!input_ir.empty() && input_ir.type() == CV_16UC1);
  CV_Assert(!input_rgb.empty() && input_rgb.type() == CV_8UC4);
  if (!homography_valid_) {
    cv::resize(input_ir, output, input_rgb.size(), 0, 0, cv::INTER_LINEAR);
    return;
  }
  cv::warpPerspective(input_ir, output, homography_, input_rgb.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
}

}  // namespace tarnel
