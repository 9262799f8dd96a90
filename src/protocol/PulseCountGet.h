// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera's pulse-count table, the answer of command 10 on the control channel.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// 20 bytes on the wire, ten little-endian unsigned 16-bit values.
struct PulseCountGet {
  static constexpr int kEntries = 10;
  static constexpr size_t kWireBytes = 20;
  // Entry 0: the pulse count the camera runs with; entries 1..9: the camera's
  // pulse counts for depth ranges 0..8.
  uint16_t entries[kEntries];

  static PulseCountGet FromWire(const uint8_t* b) {
    PulseCountGet t{};
    for (int i = 0; i < kEntries; ++i) t.entries[i] = static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return t;
  }
};

}  // namespace tarnel
