// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Helpers for the device model tests: host-side exchanges on both channels.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/DeviceModel.h"

namespace tarnel::virt::test {

inline void putLe16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Control SET of the first bytes of a 64-byte block; returns the query result.
inline int controlSet(DeviceModel& m, uint8_t selector, const std::vector<uint8_t>& bytes) {
  uint8_t block[64] = {};
  std::memcpy(block, bytes.data(), std::min<size_t>(bytes.size(), 64));
  return m.controlQuery(selector, kSetCur, block, sizeof(block));
}

// Control GET; the 64-byte answer, empty when the query failed (result in *rc).
inline std::vector<uint8_t> controlGet(DeviceModel& m, uint8_t selector, int* rc = nullptr) {
  std::vector<uint8_t> block(64, 0xEE);
  const int r = m.controlQuery(selector, kGetCur, block.data(), block.size());
  if (rc) *rc = r;
  if (r != 0) return {};
  return block;
}

// HID report: marker, id, length byte (default: payload size), payload zero-padded to 64.
inline int hidSet(DeviceModel& m, uint8_t id, const std::vector<uint8_t>& payload, int lengthByte = -1) {
  uint8_t report[64] = {};
  report[0] = 0xAA;
  report[1] = id;
  report[2] = static_cast<uint8_t>(lengthByte < 0 ? payload.size() : static_cast<size_t>(lengthByte));
  std::memcpy(report + 3, payload.data(), std::min<size_t>(payload.size(), 61));
  return m.hidWrite(report, sizeof(report));
}

inline std::vector<uint8_t> textAnswer(uint8_t item, const std::string& text) {
  std::vector<uint8_t> v(64, 0);
  v[0] = item;
  std::memcpy(v.data() + 1, text.data(), std::min<size_t>(text.size(), 63));
  return v;
}

}  // namespace tarnel::virt::test
