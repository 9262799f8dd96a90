// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: the device status record parser.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  return 0;
}

// The parser is handed a pointer to 25 bytes (the demultiplexer checks that
// they are there); the input fills them, the rest stays zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static UVCPreview& e = fuzz::replyEngine();
  uint8_t record[25] = {};
  std::memcpy(record, data, std::min(size, sizeof record));
  e.GetDeviceStatus(record);
  uint8_t status[22];
  e.copyDeviceStatus(status);
  volatile unsigned sink = e.deviceStatusPulseCount() + e.deviceStatusWorkMode() + status[0];
  (void)sink;
  return 0;
}
