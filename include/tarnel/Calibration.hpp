// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera's factory calibration for the current output sizes, and its measuring ranges.
#pragma once

#include <array>
#include <cstdint>

namespace tarnel {

/// Pinhole model of one camera for images of width × height pixels, with the
/// Brown–Conrady distortion coefficients (radial k1, k2, k3; tangential p1, p2).
struct Intrinsics {
  int width = 0;   ///< Image width in pixels.
  int height = 0;  ///< Image height in pixels.
  double fx = 0;   ///< Horizontal focal length in pixels.
  double fy = 0;   ///< Vertical focal length in pixels.
  double cx = 0;   ///< Principal point, column.
  double cy = 0;   ///< Principal point, row.
  double k1 = 0;   ///< Radial distortion, r².
  double k2 = 0;   ///< Radial distortion, r⁴.
  double k3 = 0;   ///< Radial distortion, r⁶.
  double p1 = 0;   ///< Tangential distortion.
  double p2 = 0;   ///< Tangential distortion.
};

/// Pose of the colour camera relative to the depth camera: a point X in the
/// depth camera's frame is R·X + t in the colour camera's frame.
struct Extrinsics {
  std::array<double, 9> rotation{};     ///< R, row-major 3×3.
  std::array<double, 3> translation{};  ///< t in millimetres.
  std::array<double, 9> essential{};    ///< E, row-major 3×3.
  std::array<double, 9> fundamental{};  ///< F, row-major 3×3.
};

/// The calibration that fits the frames the stream delivers now: depth and
/// colour intrinsics at their output sizes (portrait orientation included),
/// and the pose between the two cameras. Read from the camera when the stream
/// starts and adapted when the work mode or the colour resolution changes.
struct Calibration {
  Intrinsics depth;          ///< The depth (and IR) camera at the depth output size.
  Intrinsics colour;         ///< The colour camera at the colour output size.
  Extrinsics depthToColour;  ///< Pose of the colour camera relative to the depth camera.
  /// The intrinsics of the pixel grid depth frames are delivered on: the
  /// colour camera's when depth is mapped onto colour (Mapping::DepthToColour),
  /// otherwise the depth camera's.
  Intrinsics depthFrame;
};

/// Usable depth of one depth range, millimetres.
struct RangeLimits {
  uint16_t minimum = 0;    ///< Nearest usable depth.
  uint16_t maximum = 0;    ///< Farthest usable depth.
  uint16_t fullScale = 0;  ///< Largest value the depth decoder yields in this range.
};

/// The camera's measuring ranges: three range groups of near, mid and far
/// (Range values 0–8 are group × 3 + band).
struct MeasuringRanges {
  std::array<std::array<RangeLimits, 3>, 3> groups{};  ///< [group][0 near, 1 mid, 2 far]
};

}  // namespace tarnel
