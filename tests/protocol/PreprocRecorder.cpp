// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The preprocessing library as the device control tests see it: every call recorded, depth unchanged
// unless a test asks for it to be overwritten.
//
// These definitions take the place of libImgPreprocess in the test binaries
// (the linker resolves the engine's calls to them before the shared library).
#include <algorithm>
#include <cstdint>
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

PreprocCalls preprocSnapshot() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCalls;
}

void setPreprocDepthFill(uint16_t value) {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.depthFill = value;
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

extern "C" int PreProcDepth(PreProcImage* image, void* extra) {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gCalls.depth;
  gCalls.depthExtraNull = extra == nullptr;
  if (image == nullptr) return -1;
  gCalls.depthKind = image->kind;
  gCalls.depthWidth = image->width;
  gCalls.depthHeight = image->height;
  if (image->data == nullptr) return -1;
  if (gCalls.depthFill != 0 && image->width > 0 && image->height > 0) {
    auto* px = static_cast<uint16_t*>(image->data);
    std::fill(px, px + static_cast<size_t>(image->width) * static_cast<size_t>(image->height),
              gCalls.depthFill);
  }
  return 0;
}

extern "C" int PreProcShutDown(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gCalls.shutDown;
  return 0;
}
