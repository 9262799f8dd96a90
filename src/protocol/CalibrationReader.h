// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera's measuring-range records and factory calibration, as read over the control channel.
#pragma once

#include "protocol/DeviceChannel.h"
#include "wire/MeasuringRange.h"

namespace tarnel {

// The calibration as the camera stores it (zero until read).
struct CameraCalibration {
  double depthIntrinsic[9]{};   // row-major 3x3
  double depthDistortion[8]{};  // k1 k2 p1 p2 k3 k4 k5 k6
  double rgbIntrinsic[9]{};
  double rgbDistortion[8]{};
  double rotation[9]{};
  double translation[3]{};  // mm
  double essential[9]{};
  double fundamental[9]{};
};

// Reads and keeps the measuring-range records of range groups 0, 1 and 2
// and the calibration. The reads run on the thread preparing the stream;
// afterwards the records are only read (the depth decoder builds its tables
// from the ranges on the same thread, the calibration-driven set-up and the
// getters read the calibration on application threads).
class CalibrationReader {
 public:
  static constexpr int kRangeGroups = 3;

  explicit CalibrationReader(DeviceChannel& channel) : mChannel(channel) {}
  CalibrationReader(const CalibrationReader&) = delete;
  CalibrationReader& operator=(const CalibrationReader&) = delete;

  // Measuring ranges (select the group, GET command 6); ctrl null: no stream prepared.
  bool GetMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec);
  void UpdateMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec);
  // UpdateMeasuringRange of the kept record of `group`, and of all three.
  void updateMeasuringRange(uvc_stream_ctrl* ctrl, int group);
  void readMeasuringRanges(uvc_stream_ctrl* ctrl);

  // Calibration items into `dst` (doubles: 9, 8, 9, 8, 9, 3, 9, 9).
  bool GetDepthCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst);
  bool GetDepthCameraDistortion(uvc_stream_ctrl* ctrl, double* dst);
  bool GetRgbCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst);
  bool GetRgbCameraDistortion(uvc_stream_ctrl* ctrl, double* dst);
  bool GetCameraRotation(uvc_stream_ctrl* ctrl, double* dst);
  bool GetCameraTransfer(uvc_stream_ctrl* ctrl, double* dst);
  bool GetCameraE(uvc_stream_ctrl* ctrl, double* dst);
  bool GetCameraF(uvc_stream_ctrl* ctrl, double* dst);
  // The eight items into the kept calibration, in that order.
  void readCalibration(uvc_stream_ctrl* ctrl);

  // The kept records of group 0, 1 or 2 (the depth decoder keeps pointers to them).
  const MeasuringRange& measuringRange(int group) const { return mRanges[group]; }
  void setMeasuringRange(int group, const MeasuringRange& rec) { mRanges[group] = rec; }
  const CameraCalibration& calibration() const { return mCalibration; }
  void setCalibration(const CameraCalibration& calibration) { mCalibration = calibration; }

 private:
  bool readCalibrationItem(uvc_stream_ctrl* ctrl, const char* name, int readLength, int page1, int count1,
                           int page2, int count2, double* dst, const char* format);

  DeviceChannel& mChannel;
  MeasuringRange mRanges[kRangeGroups] = {{0, {}, {}, {}}, {1, {}, {}, {}}, {2, {}, {}, {}}};
  CameraCalibration mCalibration;
};

}  // namespace tarnel
