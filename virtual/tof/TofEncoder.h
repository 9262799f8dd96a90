// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device model's ToF encoder: packs depth and IR code planes into the ToF block payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnel::virt {

constexpr int kTofWidth = 640, kTofHeight = 480;
constexpr size_t kTofPayloadBytes = 921600;

// Packs two 640x480 row-major planes of 12-bit codes (depth codes, IR codes; 0..4095) into the ToF payload
// layout.
std::vector<uint8_t> EncodeTofPayload(const uint16_t* depthCodes, const uint16_t* irCodes);

// The 12-bit code whose decoded value, with the decode table for maximum depth maxDepth, is closest to mm.
uint16_t DepthCodeFor(uint16_t mm, uint16_t maxDepth);

}  // namespace tarnel::virt
