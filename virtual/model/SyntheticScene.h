// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A small room the camera looks at (back wall, floor, a box and a sphere), rendered into the
// depth, IR and colour images of the device model through its calibration.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/DeviceRecords.h"

namespace tarnel::virt {

// Geometry is fixed and deterministic, in depth-camera coordinates of the portrait camera the
// calibration describes (millimetres; x right, y down, z forward):
//   back wall   z = 2500, beige/blue checkerboard of 250 mm squares
//   floor       y = 800 (camera 0.8 m above it), brown tiles of 400 mm
//   box         x -550..-150, y 100..800, z 1200..1600, red with a white band y 350..420
//   sphere      centre (300, 450, 1800), radius 350, green with darker bands; in motion phase p
//               of kMotionPhases its centre x is 300 + 120 sin(2 pi p / kMotionPhases)
// Images are produced in the camera's native landscape orientation, the one the host turns to
// portrait: landscape pixel (x, y) of a W-wide image is portrait pixel (u = y, v = W - 1 - x).
// Depth is the z coordinate in millimetres; IR a 12-bit intensity from the surface's brightness,
// angle and distance; colour a view-independent shading of the same textures, so IR and colour
// show the same edges and patterns.
class SyntheticScene {
 public:
  enum Object : uint8_t { kNone = 0, kWall, kFloor, kBox, kSphere };
  static constexpr int kWidth = 640, kHeight = 480;  // depth and IR, landscape
  static constexpr double kWallZ = 2500.0;
  static constexpr double kFloorY = 800.0;
  static constexpr int kMotionPhases = 16;

  // Phase 0 is the still scene; other phases move the sphere (frames with motion enabled).
  explicit SyntheticScene(const Calibration& cal, int phase = 0);
  // One scene per distinct calibration in the process, shared while anyone holds it (rendering
  // and encoding then happen once for all device models of a test binary).
  static std::shared_ptr<const SyntheticScene> Shared(const Calibration& cal, int phase = 0);

  // Landscape 640x480 images, row-major.
  uint16_t depthMm(int x, int y) const { return depth_[static_cast<size_t>(y) * kWidth + x]; }
  uint16_t irCode(int x, int y) const { return ir_[static_cast<size_t>(y) * kWidth + x]; }
  Object objectAt(int x, int y) const {
    return static_cast<Object>(object_[static_cast<size_t>(y) * kWidth + x]);
  }
  const std::vector<uint16_t>& depthImage() const { return depth_; }
  const std::vector<uint16_t>& irImage() const { return ir_; }

  // Packed R, G, B landscape picture of width x height (1920x1080, 1280x720, 640x360 or any
  // other size of the same aspect), rendered through the colour intrinsics scaled by
  // width / 1920 and the depth-to-colour pose. Rendered once per size and cached.
  std::shared_ptr<const std::vector<uint8_t>> colourImage(int width, int height) const;
  // The same picture rendered afresh and not kept (for encoders that keep only their output).
  std::vector<uint8_t> renderColour(int width, int height) const;
  // Object seen by colour pixel (x, y) of a width x height picture (not cached).
  Object colourObjectAt(int x, int y, int width, int height) const;

  // Where depth pixel (x, y) (landscape) lands in the landscape colour picture of the given
  // size, by the exact pinhole-plus-distortion projection of the calibration. False when the
  // projection is behind the colour camera.
  bool colourPixelOf(int x, int y, int width, int height, double* colourX, double* colourY) const;

  const Calibration& calibration() const { return cal_; }
  int phase() const { return phase_; }
  std::array<double, 3> sphereCentre() const;

  // Derived bytes (encoded blocks) built once per scene and key; thread-safe.
  std::shared_ptr<const std::vector<uint8_t>> memo(const std::string& key,
                                                   const std::function<std::vector<uint8_t>()>& build) const;

 private:
  Calibration cal_;
  int phase_ = 0;
  std::vector<uint16_t> depth_;
  std::vector<uint16_t> ir_;
  std::vector<uint8_t> object_;
  mutable std::mutex colourMutex_;
  mutable std::map<std::pair<int, int>, std::shared_ptr<const std::vector<uint8_t>>> colour_;
  mutable std::mutex memoMutex_;
  mutable std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> memo_;
};

}  // namespace tarnel::virt
