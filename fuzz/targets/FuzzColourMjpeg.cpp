// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: the colour stage on one MJPEG block.
#include <cstdint>

#include "ColourStageInput.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  fuzz::pipelineEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::fuzzColourStage(data, size, false);
}
