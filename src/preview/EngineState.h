// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The preview engine's state, grouped by what it describes; the engine holds one of each.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "frames/FramePool.h"
#include "frames/FrameQueue.h"
#include "frames/FrameRecycler.h"
#include "protocol/CameraParameters.h"

namespace tarnel {

class CoordinateMapper;  // registration/
class ImageFiltersApi;   // filters/

// What the application asked of the stream, kept for the transport's
// negotiation. Written and read on the application's calling threads.
struct StreamRequest {
  int requestWidth = 640;
  int requestHeight = 480;
  int requestMode = 0;
  int requestMinFps = 1;
  int requestMaxFps = 30;
  float requestBandwidth = 1.0f;
};

// What the stream carries and the sizes the stages produce: written by the
// settings (work mode, data type, colour resolution) on application threads,
// read by every stage.
struct StreamState {
  std::atomic<bool> depthFrameEnabled{true};
  std::atomic<bool> irFrameEnabled{true};
  std::atomic<bool> rgbPresent{true};  // colour in the stream: work modes 1 and 2
  // Orientation (1 or 3: portrait) and output sizes.
  std::atomic<int32_t> depthOrientation{1};
  std::atomic<int32_t> rgbOrientation{1};
  std::atomic<uint16_t> depthOutWidth{640};
  std::atomic<uint16_t> depthOutHeight{480};
  std::atomic<uint16_t> rgbOutWidth{640};
  std::atomic<uint16_t> rgbOutHeight{480};
  std::atomic<int32_t> rgbCodec{0};  // 0 MJPEG, 1 H.264; set by the colour stage
};

// The application's switches: set on its calling threads, read by the stages
// at their next frame.
struct EngineFlags {
  // Mapping, correction and auto-exposure.
  std::atomic<bool> mapDepthToRgb{false};
  std::atomic<bool> mapRgbToDepth{true};
  std::atomic<bool> mapRgbToIr{true};
  std::atomic<bool> rgbCorrectionEnabled{false};
  std::atomic<bool> tofAecEnabled{false};
  std::atomic<bool> rgbAecEnabled{true};
  std::atomic<int32_t> imageMirror{0};
  // Recorded only; no stage consults them.
  std::atomic<bool> filterEnabled{true};
  std::atomic<bool> depthUndistortionEnabled{false};
  std::atomic<bool> irUndistortionEnabled{false};
  std::atomic<bool> rgbUndistortionEnabled{false};
  std::atomic<bool> removeEdgeEnabled{true};
  std::atomic<bool> timeFilterEnabled{false};
  std::atomic<int32_t> imageRotation{0};
};

// Whether the engine runs and what it is in the middle of: written by the
// lifecycle and the settings on application threads, read by every thread.
struct RunState {
  std::atomic<bool> running{false};
  std::atomic<bool> processingEnabled{false};
  std::atomic<bool> startedOnce{false};
  // A work-mode or colour-resolution change in progress (the colour and mapping stages skip frames).
  std::atomic<bool> isSettingWorkMode{false};
  std::atomic<bool> isSettingResolution{false};
};

// What the demultiplexer learns of each composite frame: its sequence number
// and the camera's last status record. Written on the capture thread.
struct StatusRecord {
  std::atomic<uint32_t> frameCounter{0};
  mutable std::mutex mDeviceStatusMutex;  // guards deviceStatus
  uint8_t deviceStatus[22]{};
};

// Counters of what went through the pipeline (diagnostics, tests, the demo).
struct EngineStats {
  std::atomic<uint64_t> tofQueued{0};          // raw ToF frames put on depthIrFrames
  std::atomic<uint64_t> rgbQueued{0};          // raw colour frames put on rgbFrames
  std::atomic<uint64_t> depthIrTaken{0};       // taken by the depth/IR worker
  std::atomic<uint64_t> rgbTaken{0};           // taken by the colour worker
  std::atomic<uint64_t> rgbProcessedTaken{0};  // taken by the mapping worker
  std::atomic<uint64_t> callbackTaken{0};      // taken by the frame callback worker
};

// The queues between the stages and the frames they carry. Each queue and
// recycler guards itself; the stages on either side of a queue share it.
struct FramePipeline {
  FramePool framePool;
  FrameQueue depthIrFrames;
  FrameQueue rgbFrames;
  FrameQueue depthIrProcessedFrames;
  FrameQueue rgbProcessedFrames;
  FrameQueue callbackFrames;
  // Spare frames of each kind the queues carry, handed back by the stage that
  // consumes them (raw ToF and colour blocks, processed depth/IR and colour
  // frames, frames for delivery): in a steady stream no stage allocates.
  FrameRecycler mTofBlockFrames;
  FrameRecycler mColourBlockFrames;
  FrameRecycler mDepthIrFrames;
  FrameRecycler mColourFrames;
  FrameRecycler mDeliveryFrames;
};

// What the calibration-driven set-up makes of the calibration read from the
// camera, and the objects that use it. Written on application threads (the
// set-up, the depth-range setting), read by the stages.
struct CalibrationState {
  // The set-up runs one at a time: application threads changing the work
  // mode and the colour resolution may run it at once, and it rewrites the
  // parameter records and initialises the preprocessing library once.
  std::mutex mSetupMutex;
  // Adapted to the data type and colour resolution by the set-up (under
  // mSetupMutex); read by the parameter getters.
  CameraParameters mCameraParameters{};
  RgbCameraParameters mRgbCameraParameters{};
  uint8_t mPreprocInitialised = 0;                // PreProcInit has run (once per engine)
  ImageFiltersApi* mImageFilters = nullptr;       // the engine's; GetImageFilters() at construction
  CoordinateMapper* mCoordinateMapper = nullptr;  // the engine's; created by the set-up
  // Held while the set-up creates or re-initialises the mapper, and by the
  // mapping stage around every mapping call.
  std::mutex mMapperMutex;
  std::atomic<uint16_t> mMaxDepth{0};  // GetMaxDepth of the current depth range
};

}  // namespace tarnel
