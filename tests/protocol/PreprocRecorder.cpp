// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The preprocessing library as the device control tests see it: every call recorded, depth unchanged.
//
// These definitions take the place of libImgPreprocess in the test binaries
// (the linker resolves the engine's calls to them before the shared library).
#include <mutex>

#include "ProtocolRig.h"

namespace tarnel::test {

namespace {
std::mutex gMutex;
PreprocCalls gCalls;
}  // namespace

PreprocCalls& preprocCalls() { return gCalls; }

void resetPreprocCalls() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls = PreprocCalls{};
}

}  // namespace tarnel::test

using tarnel::test::gCalls;
using tarnel::test::gMutex;

extern "C" int PreProcInit(PreProcInitRecord* record, int oldSensor) {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gCalls.init;
  if (record != nullptr) gCalls.record = *record;
  gCalls.oldSensor = oldSensor;
  return 0;
}

extern "C" int PreProcSetMeasuringRange(int range, int maxDepth, int minDepth) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.measuringRange.push_back({range, maxDepth, minDepth});
  return 0;
}

extern "C" int PreProcSetTimeFilterEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.timeFilter.push_back(enabled);
  return 0;
}

extern "C" int PreProcSetDepthUnDistortionEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.undistortion.push_back(enabled);
  return 0;
}

extern "C" int PreProcDepth(PreProcImage* image, void*) { return image != nullptr && image->data != nullptr ? 0 : -1; }

extern "C" int PreProcShutDown(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gCalls.shutDown;
  return 0;
}
