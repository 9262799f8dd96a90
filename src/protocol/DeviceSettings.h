// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device settings commands and the settings recorded for the camera.
#pragma once

#include <atomic>
#include <cstdint>

#include "protocol/DeviceChannel.h"
#include "protocol/PulseCountGet.h"

namespace tarnel {

// Builds and sends the settings commands over the command channel and records
// each value whatever the exchange gave. Runs on the caller's thread without
// a lock: the application's threads, the thread preparing the stream and the
// mapping stage (gain, weight matrix). The recorded values are atomics, read
// by the stages; the stream content a work mode, data type or colour
// resolution implies is the engine's to record.
class DeviceSettings {
 public:
  static constexpr int kPulseCountEntries = PulseCountGet::kEntries;

  explicit DeviceSettings(DeviceChannel& channel) : mChannel(channel) {}
  DeviceSettings(const DeviceSettings&) = delete;
  DeviceSettings& operator=(const DeviceSettings&) = delete;

  // Device-level commands: one command each; 0 success, -1 failure.
  int setDeviceDepthRange(uvc_stream_ctrl* ctrl, int range);
  int setDeviceWorkMode(uvc_stream_ctrl* ctrl, int mode);  // also records its colour resolution
  int setDeviceDataType(uvc_stream_ctrl* ctrl, int type);
  int setDeviceBGThreshold(uvc_stream_ctrl* ctrl, int threshold);  // control channel, x 10
  int setDeviceRgbResolution(uvc_stream_ctrl* ctrl, int resolution);
  int setDevicePulseCount(uvc_stream_ctrl* ctrl, int count);  // of the recorded depth range
  int setDeviceGmmGain(uvc_stream_ctrl* ctrl, int gain);
  bool getDevicePulseCount(uvc_stream_ctrl* ctrl, PulseCountGet* out);  // ctrl null: false, nothing sent
  int setDeviceRgbAecEnabled(uvc_stream_ctrl* ctrl, bool enabled);
  int setDeviceExposureTimeAndGain(uvc_stream_ctrl* ctrl, float exposure, float gain);
  int setDeviceRgbWeightMatrix(uvc_stream_ctrl* ctrl, unsigned char* matrix, int len);  // len <= 59
  int setDeviceRgbFlipEnabled(uvc_stream_ctrl* ctrl, bool enabled);
  int setDeviceRgbMirrorEnabled(uvc_stream_ctrl* ctrl, bool enabled);
  // System commands on the control channel; nothing recorded.
  int restartCamera(uvc_stream_ctrl* ctrl);
  int setLDStatus(uvc_stream_ctrl* ctrl, int status);
  bool resetToBootmode(uvc_stream_ctrl* ctrl);
  // The camera's pulse-count table; entry 0 replaces the recorded pulse
  // count. A failed read keeps both as they were.
  void readPulseCountTable(uvc_stream_ctrl* ctrl);

  // What a data type carries, and whether its depth/IR output is the short size.
  static bool containDepth(int type);
  static bool containIr(int type);
  static bool containRgb(int type);
  static bool shortDepthIrOutput(int type);

  // The recorded values. record... stores a value without sending it (the
  // public settings before the stream runs, and test and tool rigs).
  int workMode() const { return mWorkMode.load(); }
  uint8_t depthRange() const { return mDepthRange.load(); }
  int dataType() const { return mDataType.load(); }
  int rgbResolution() const { return mRgbResolution.load(); }  // 0: 1920x1080, 1: 1280x720, 2: 640x360
  int pulseCount() const { return mPulseCount.load(); }
  uint16_t bgThreshold() const { return mBgThreshold.load(); }
  int gmmGain() const { return mGmmGain.load(); }
  uint16_t pulseCountEntry(int i) const { return mPulseCountTable[i]; }
  void recordWorkMode(int mode) { mWorkMode = mode; }
  void recordDepthRange(uint8_t range) { mDepthRange = range; }
  void recordDataType(int type) { mDataType = type; }
  void recordRgbResolution(int resolution) { mRgbResolution = resolution; }
  void recordPulseCount(int count) { mPulseCount = count; }
  void recordBgThreshold(uint16_t threshold) { mBgThreshold = threshold; }
  void recordGmmGain(int gain) { mGmmGain = gain; }
  // The depth decoder reads the current depth range and data type through these.
  const std::atomic<uint8_t>* depthRangeSource() const { return &mDepthRange; }
  const std::atomic<int32_t>* dataTypeSource() const { return &mDataType; }

 private:
  DeviceChannel& mChannel;
  std::atomic<int32_t> mPulseCount{200};
  std::atomic<uint8_t> mDepthRange{0};
  std::atomic<int32_t> mDataType{3};
  std::atomic<int32_t> mWorkMode{1};
  std::atomic<uint16_t> mBgThreshold{20};
  std::atomic<int32_t> mGmmGain{256};
  std::atomic<int32_t> mRgbResolution{2};
  // Written by the preparation before the worker threads start; read by
  // setPulseCount on application threads.
  uint16_t mPulseCountTable[kPulseCountEntries]{};
};

}  // namespace tarnel
