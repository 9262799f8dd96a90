// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Stand-in for the closed preprocessing library: records what it was told and
// leaves every depth image exactly as it was given.
#include "ImgPreprocess.h"

#include <atomic>

#define PREPROC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<bool> gInitialised{false};
}

PREPROC_EXPORT int PreProcInit(PreProcInitRecord* record, int /*oldSensor*/) {
  if (!record) return -1;
  gInitialised = true;
  return 0;
}

PREPROC_EXPORT int PreProcSetMeasuringRange(int, int, int) { return 0; }
PREPROC_EXPORT int PreProcSetTimeFilterEnabled(bool) { return 0; }
PREPROC_EXPORT int PreProcSetDepthUnDistortionEnabled(bool) { return 0; }

PREPROC_EXPORT int PreProcDepth(PreProcImage* image, void*) {
  if (!image || !image->data || image->kind != 3 || image->width <= 0 || image->height <= 0) return -1;
  return 0;  // depth stays as decoded
}

PREPROC_EXPORT int PreProcShutDown(void) {
  gInitialised = false;
  return 0;
}
