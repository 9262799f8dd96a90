// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Measuring-range record of one range group as the filters and the mapper keep it.
#pragma once

#include <cstdint>

namespace tarnel {

// One range group; arrays are indexed near, mid, far. Millimetres throughout.
// Naturally aligned (20 bytes), unlike the packed device record MeasuringRange.
struct MeasuringRange_ {
  uint8_t mode;          // range group number carried over from the device; unused here
  uint16_t depthMax[3];  // top of the depth scale; depth at or above it is invalid
  uint16_t rangeMax[3];  // upper bound of usable depth
  uint16_t rangeMin[3];  // lower bound of usable depth
};

static_assert(sizeof(MeasuringRange_) == 20, "MeasuringRange_ crosses the exported interface");

// Built-in range groups used until the camera's own are handed in. The mode
// byte is left 0 (the device record fills it).
inline MeasuringRange_ DefaultMeasuringRange(unsigned group) {
  static constexpr MeasuringRange_ kDefaults[3] = {
      {0, {1848, 3175, 5075}, {1450, 3000, 4400}, {1, 1, 1}},
      {0, {5754, 6662, 8328}, {4800, 5600, 7500}, {1, 1, 1}},
      {0, {11508, 13324, 16656}, {9600, 11200, 15000}, {1, 1, 1}},
  };
  return kDefaults[group < 3 ? group : 0];
}

}  // namespace tarnel
