// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Interface of libImgPreprocess, the depth preprocessing library the engine
// imports. This folder builds our stand-in, which leaves depth unchanged; a
// real library with the same soname can replace the file.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Calibration handed over once: depth K (9), depth distortion (8), colour K (9),
// colour distortion (8), rotation (9), translation (3), E (9), F (9); row-major.
typedef struct PreProcInitRecord {
  double values[64];
} PreProcInitRecord;

// An image in place: kind 3 is 16-bit depth.
typedef struct PreProcImage {
  void* data;
  int kind;
  int width;
  int height;
} PreProcImage;

int PreProcInit(PreProcInitRecord* record, int oldSensor);
int PreProcSetMeasuringRange(int depthRange, int maxDepth, int minDepth);
int PreProcSetTimeFilterEnabled(bool enabled);
int PreProcSetDepthUnDistortionEnabled(bool enabled);
int PreProcDepth(PreProcImage* image, void* reserved);
int PreProcShutDown(void);

#ifdef __cplusplus
}
#endif
