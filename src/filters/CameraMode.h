// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth mode shared by the filters and the registration model.
#pragma once

namespace tarnel {

// Same numbering as the device depth range: values 0..8 pick range r = value % 3
// (0 near, 1 mid, 2 far) of range group value / 3; 9 is a custom range that only
// SetRangeValue selects. Passed as a 32-bit integer; callers compare it as
// unsigned, so negative values count as out of range.
enum CameraMode : int {
  CAMERA_MODE_0_NEAR = 0,
  CAMERA_MODE_0_MID = 1,
  CAMERA_MODE_0_FAR = 2,
  CAMERA_MODE_1_NEAR = 3,
  CAMERA_MODE_1_MID = 4,
  CAMERA_MODE_1_FAR = 5,
  CAMERA_MODE_2_NEAR = 6,
  CAMERA_MODE_2_MID = 7,
  CAMERA_MODE_2_FAR = 8,
  CAMERA_MODE_CUSTOM = 9,
};

// Number of range groups (near/mid/far triples) a camera offers.
constexpr unsigned kRangeGroupCount = 3;

// Range group of a mode 0..8 (value / 3) and range index inside it (value % 3).
constexpr unsigned RangeGroupOf(CameraMode m) { return static_cast<unsigned>(m) / 3u; }
constexpr unsigned RangeIndexOf(CameraMode m) { return static_cast<unsigned>(m) % 3u; }

}  // namespace tarnel
