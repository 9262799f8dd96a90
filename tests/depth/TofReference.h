// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Straightforward reference of the ToF decode (temporary planes, one step at a time) for the tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "frames/uvc_frame.h"

namespace tarnel::test {

constexpr int kTofW = 640, kTofH = 480;
constexpr int kTofPixels = kTofW * kTofH;
constexpr size_t kTofPayload = 921600;

// Decode table of maximum depth m, step by step as written down for the camera.
std::vector<uint16_t> ReferenceTable(uint16_t m);

// Row split into two temporary planes, byte split, RAW12 unpacking; depth
// codes go through `table` (4096 entries). Outputs are 640x480 row-major.
void ReferenceDecode(const uint8_t* payload, const uint16_t* table, std::vector<uint16_t>& depth,
                     std::vector<uint16_t>& ir);

// 90 degrees counter-clockwise: out(i, j) = in(j, w - 1 - i); out is h wide, w high.
std::vector<uint16_t> ReferenceRotateCcw(const std::vector<uint16_t>& in, int w, int h);

std::vector<uint8_t> RandomPayload(uint32_t seed);

// A work frame like the engine's: a heap record with a buffer of `bytes` bytes.
struct WorkFrame {
  explicit WorkFrame(size_t bytes = 4147200, uint8_t fill = 0xA5);
  WorkFrame(const WorkFrame&) = delete;
  WorkFrame& operator=(const WorkFrame&) = delete;
  uvc_frame frame{};
  std::vector<uint8_t> buffer;
  const uint16_t* pixels() const { return reinterpret_cast<const uint16_t*>(buffer.data()); }
};

}  // namespace tarnel::test
