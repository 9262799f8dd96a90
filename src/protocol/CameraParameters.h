// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Calibration records returned to the application: camera parameters and the extrinsic pose.
#pragma once

namespace tarnel {

// Depth camera parameters for the current data type. Pixels for fx, fy, cx,
// cy; k1, k2, k3 radial and p1, p2 tangential distortion coefficients. The
// field order is the order the native interface hands them on.
struct CameraParameters {
  double fx, fy, cx, cy, k1, k2, k3, p1, p2;
};

// Colour camera parameters for the current colour resolution and orientation;
// fields as CameraParameters.
struct RgbCameraParameters {
  double fx, fy, cx, cy, k1, k2, k3, p1, p2;
};

// Pose of the colour camera relative to the depth camera as read from the
// camera: rotation (row-major 3x3), translation (mm), essential matrix E and
// fundamental matrix F (row-major 3x3 each).
struct CameraExtrinsicParameter {
  double rotation[9];
  double translation[3];
  double e[9];
  double f[9];
};

static_assert(sizeof(CameraParameters) == 9 * sizeof(double), "nine doubles");
static_assert(sizeof(RgbCameraParameters) == 9 * sizeof(double), "nine doubles");
static_assert(sizeof(CameraExtrinsicParameter) == 30 * sizeof(double), "thirty doubles");

}  // namespace tarnel
