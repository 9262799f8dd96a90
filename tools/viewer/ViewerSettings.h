// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The settings the viewer's controls change: their names, ranges and validation, and applying them to a
// camera.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {
class UVCCamera;
}

namespace tarnel::tools {

// Ranges of the values the viewer accepts (the camera's units for exposure and gain).
struct SettingRanges {
  static constexpr int kWorkModeMin = 1, kWorkModeMax = 3;  // 1 depth, IR and colour; 2 colour; 3 standby
  static constexpr int kDepthRangeMin = 0, kDepthRangeMax = 8;
  static constexpr int kRgbResolutionMin = 0, kRgbResolutionMax = 2;
  static constexpr int kMirrorMin = 0, kMirrorMax = 3;
  static constexpr double kExposureMin = 0.01, kExposureMax = 1000;
  static constexpr double kGainMin = 1, kGainMax = 64;
};

// One request of the page: each field that is set changes.
struct SettingsChange {
  std::optional<int> workMode, depthRange, rgbResolution, mirror;
  std::optional<double> exposure, gain;
  std::optional<bool> autoExposure;
  bool empty() const {
    return !workMode && !depthRange && !rgbResolution && !mirror && !exposure && !gain && !autoExposure;
  }
};

// Parses "work-mode", "depth-range", "rgb-resolution", "mirror" (whole
// numbers), "exposure", "gain" (decimal numbers) and "auto-exposure" ("on" or
// "off"). Nothing is changed on an error: false with a message naming the
// setting, the value and the range, for an unknown name, a value of the wrong
// form or out of range, or no setting at all.
bool parseSettingsChange(const std::multimap<std::string, std::string>& params, SettingsChange* change,
                         std::string* error);

// What the viewer sent last (the camera does not report exposure and gain).
struct ManualExposure {
  double exposure = 10;
  double gain = 1;
};

// Sends each change to the camera, in the order of the struct. Exposure or
// gain alone takes the other from `manual`; either turns automatic exposure
// off first, as the camera's manual exposure needs. Returns the names of the
// settings the camera refused (empty: all applied). Application thread; may
// block for a work-mode change (up to about 2 s).
std::vector<std::string> applySettingsChange(UVCCamera& camera, const SettingsChange& change,
                                             ManualExposure* manual);

}  // namespace tarnel::tools
