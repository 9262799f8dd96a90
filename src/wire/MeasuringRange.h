// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera's measuring-range record of one range group (near, mid, far).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// Same layout on the wire (answer of the measuring-range read, 19 bytes) and in
// the engine. All depths in millimetres; the 16-bit values are little-endian on
// the wire. Index 0, 1, 2 of each array is the near, mid and far range of the
// group; a DepthRange value r selects group r / 3 and index r % 3.
#pragma pack(push, 1)
struct MeasuringRange {
  uint8_t mode;          // range group 0, 1 or 2
  uint16_t depthMax[3];  // full-scale depth of each range (decode table maximum)
  uint16_t rangeMax[3];  // upper bound of usable depth per range
  uint16_t rangeMin[3];  // lower bound of usable depth per range
};
#pragma pack(pop)

static_assert(sizeof(MeasuringRange) == 19, "MeasuringRange is the 19-byte wire record");
static_assert(offsetof(MeasuringRange, depthMax) == 1, "depthMax at wire offset 1");
static_assert(offsetof(MeasuringRange, rangeMax) == 7, "rangeMax at wire offset 7");
static_assert(offsetof(MeasuringRange, rangeMin) == 13, "rangeMin at wire offset 13");

constexpr size_t kMeasuringRangeWireBytes = 19;

// Reads the record from its 19 wire bytes, independent of host byte order.
inline MeasuringRange MeasuringRangeFromWire(const uint8_t* b) {
  auto u16 = [b](int off) { return static_cast<uint16_t>(b[off] | (b[off + 1] << 8)); };
  MeasuringRange r{};
  r.mode = b[0];
  for (int i = 0; i < 3; ++i) {
    r.depthMax[i] = u16(1 + 2 * i);
    r.rangeMax[i] = u16(7 + 2 * i);
    r.rangeMin[i] = u16(13 + 2 * i);
  }
  return r;
}

// Writes the record as its 19 wire bytes (the device model answers with these).
inline void MeasuringRangeToWire(const MeasuringRange& r, uint8_t* b) {
  auto put = [b](int off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v & 0xFF);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  b[0] = r.mode;
  for (int i = 0; i < 3; ++i) {
    put(1 + 2 * i, r.depthMax[i]);
    put(7 + 2 * i, r.rangeMax[i]);
    put(13 + 2 * i, r.rangeMin[i]);
  }
}

}  // namespace tarnel
