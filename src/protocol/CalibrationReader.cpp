// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The measuring-range and calibration reads and the kept records.
//
// All reads use the control channel.
#include "protocol/CalibrationReader.h"

#include <cstring>
#include <vector>

#include "platform/Log.h"
#include "protocol/DeviceCommands.h"

namespace tarnel {

using namespace protocol;

namespace {

constexpr int kCmdSet = DeviceChannel::kCmdSet;
constexpr int kCmdGet = DeviceChannel::kCmdGet;

double leDouble(const unsigned char* p) {
  uint64_t bits = 0;
  for (int b = 0; b < 8; ++b) bits |= static_cast<uint64_t>(p[b]) << (8 * b);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// An item's line with its 3, 8 or 9 values, logged under the name of the
// item's reader as the function of the line's prefix.
void logValues(const char* name, const char* format, const double* v, int count) {
  if (count == 3) {
    logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, name, format, v[0], v[1], v[2]);
  } else if (count == 8) {
    logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, name, format, v[0], v[1], v[2], v[3], v[4],
                v[5], v[6], v[7]);
  } else {
    logPrefixed(ANDROID_LOG_ERROR, UVC_TAG, __FILE__, __LINE__, name, format, v[0], v[1], v[2], v[3], v[4],
                v[5], v[6], v[7], v[8]);
  }
}

}  // namespace

// ---- Measuring ranges: select the group (command 3), GET command 6 ----

bool CalibrationReader::GetMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec) {
  if (ctrl == nullptr) return false;
  char select[3] = {static_cast<char>(rec.mode), 0, 0};
  if (!mChannel.SetCmd(ctrl, kCmdSelect, select, sizeof select, kCmdSet)) return false;
  char wire[kMeasuringRangeWireBytes] = {};
  const bool ok = mChannel.SetCmd(ctrl, kCmdMeasuringRange, wire, sizeof wire, kCmdGet);
  if (ok) {
    rec = MeasuringRangeFromWire(reinterpret_cast<const uint8_t*>(wire));
    LOGE("mode:%d depthMax:(%d, %d, %d) near:(%d, %d) mid:(%d, %d) far:(%d, %d)\n ", rec.mode,
         rec.depthMax[0], rec.depthMax[1], rec.depthMax[2], rec.rangeMin[0], rec.rangeMax[0], rec.rangeMin[1],
         rec.rangeMax[1], rec.rangeMin[2], rec.rangeMax[2]);
  }
  return ok;
}

// Merges the camera's record of group rec.mode into rec. A camera that
// answers a zero depthMax predates range reporting: rec stays as it was. A
// rangeMax below 11 leaves that entry; rec.mode never changes.
void CalibrationReader::UpdateMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec) {
  MeasuringRange read{};
  read.mode = rec.mode;
  if (!GetMeasuringRange(ctrl, read)) {
    LOGE("Fn:%s get m_RangeValue_%d is failed.\n", "UpdateMeasuringRange", rec.mode);
    return;
  }
  if (read.depthMax[0] == 0 || read.depthMax[1] == 0 || read.depthMax[2] == 0) {
    LOGE("Fn:%s GetMeasuringRange old version depthMa=0.\n", "UpdateMeasuringRange");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    rec.depthMax[i] = read.depthMax[i];
    rec.rangeMin[i] = read.rangeMin[i];
    if (read.rangeMax[i] >= 11) rec.rangeMax[i] = read.rangeMax[i];
  }
}

// ---- Calibration: select page (command 3: 0, page), GET command 16; the
// doubles are little-endian from answer offset 1.

// Reads one item of one or two pages of `readLength` answer bytes into dst
// (`count1` doubles from page1,
// then `count2` from page2; page2 < 0 for a single page). The answer buffer
// is zeroed once, so a failed GET leaves zeros or the previous page's bytes.
// Only the last page's outcome is returned. No prepared stream (null ctrl):
// the wrong-time message, false, dst unchanged. Either way the item's line
// `format` is then logged with dst's values.
bool CalibrationReader::readCalibrationItem(uvc_stream_ctrl* ctrl, const char* name, int readLength,
                                            int page1, int count1, int page2, int count2, double* dst,
                                            const char* format) {
  bool result = false;
  if (ctrl == nullptr) {
    LOGE("Fn:%s at a wrong time.", name);
  } else {
    std::vector<unsigned char> answer(static_cast<size_t>(readLength), 0);
    auto readPage = [&](int page, int count, double* out, bool* selected) {
      char select[2] = {0, static_cast<char>(page)};
      *selected = mChannel.SetCmd(ctrl, kCmdSelect, select, sizeof select, kCmdSet);
      if (!*selected) return false;
      const bool got =
          mChannel.SetCmd(ctrl, kCmdCalibration, reinterpret_cast<char*>(answer.data()), readLength, kCmdGet);
      for (int i = 0; i < count; ++i) out[i] = leDouble(answer.data() + 1 + 8 * i);
      return got;
    };
    bool selected = false;
    result = readPage(page1, count1, dst, &selected);
    if (page2 >= 0) result = readPage(page2, count2, dst + count1, &selected);
  }
  logValues(name, format, dst, count1 + (page2 >= 0 ? count2 : 0));
  return result;
}

bool CalibrationReader::GetDepthCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(
      ctrl, "GetDepthCameraIntrinsic", 41, 0, 4, 1, 5, dst,
      "Depth Intrinsic:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n");
}

bool CalibrationReader::GetDepthCameraDistortion(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(ctrl, "GetDepthCameraDistortion", 33, 2, 4, 3, 4, dst,
                             "Depth  Distortion:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f\n");
}

bool CalibrationReader::GetRgbCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(
      ctrl, "GetRgbCameraIntrinsic", 41, 4, 4, 5, 5, dst,
      "Rgb Intrinsic:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n");
}

bool CalibrationReader::GetRgbCameraDistortion(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(ctrl, "GetRgbCameraDistortion", 33, 6, 4, 7, 4, dst,
                             "rgb  Distortion:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f\n");
}

bool CalibrationReader::GetCameraRotation(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(ctrl, "GetCameraRotation", 41, 8, 4, 9, 5, dst,
                             "Rotation:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n");
}

bool CalibrationReader::GetCameraTransfer(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(ctrl, "GetCameraTransfer", 25, 10, 3, -1, 0, dst,
                             "Transfer:%08.6f %08.6f %08.6f\n");
}

bool CalibrationReader::GetCameraE(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(
      ctrl, "GetCameraE", 41, 11, 4, 12, 5, dst,
      " \tCamera E:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n");
}

bool CalibrationReader::GetCameraF(uvc_stream_ctrl* ctrl, double* dst) {
  return readCalibrationItem(ctrl, "GetCameraF", 41, 13, 4, 14, 5, dst,
                             "Camera F:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n");
}

void CalibrationReader::updateMeasuringRange(uvc_stream_ctrl* ctrl, int group) {
  UpdateMeasuringRange(ctrl, mRanges[group]);
}

void CalibrationReader::readMeasuringRanges(uvc_stream_ctrl* ctrl) {
  for (int group = 0; group < kRangeGroups; ++group) updateMeasuringRange(ctrl, group);
}

void CalibrationReader::readCalibration(uvc_stream_ctrl* ctrl) {
  CameraCalibration& c = mCalibration;
  GetDepthCameraIntrinsic(ctrl, c.depthIntrinsic);
  GetDepthCameraDistortion(ctrl, c.depthDistortion);
  GetRgbCameraIntrinsic(ctrl, c.rgbIntrinsic);
  GetRgbCameraDistortion(ctrl, c.rgbDistortion);
  GetCameraRotation(ctrl, c.rotation);
  GetCameraTransfer(ctrl, c.translation);
  GetCameraE(ctrl, c.essential);
  GetCameraF(ctrl, c.fundamental);
}

}  // namespace tarnel
