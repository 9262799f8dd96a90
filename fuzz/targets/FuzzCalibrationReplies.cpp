// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: calibration replies and the calibration-driven set-up.
#include <cstdint>

#include "FuzzSupport.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  fuzz::replyEngine();
  return 0;
}

// The input is a reply stream (ReplyTransport.h): what the camera answers to
// each exchange, failures included.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UVCPreview& e = fuzz::replyEngine();
  fuzz::replyPlayback().reset(data, size);
  fuzz::runCalibrationReads(e);
  fuzz::replyPlayback().reset(nullptr, 0);
  return 0;
}
