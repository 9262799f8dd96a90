// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the device information, measuring-range and calibration reads, and their getters.
//
// All reads use the control channel and run on the thread that prepares the
// stream; the getters run on application threads and copy without a lock.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "protocol/DeviceCommands.h"

namespace tarnel {

using namespace protocol;

namespace {

// The kept text of at most `len` bytes, for logging (it need not be terminated).
std::string textOf(const char* s, int len) { return std::string(s, strnlen(s, static_cast<size_t>(std::max(len, 0)))); }

double leDouble(const unsigned char* p) {
  uint64_t bits = 0;
  for (int b = 0; b < 8; ++b) bits |= static_cast<uint64_t>(p[b]) << (8 * b);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// `atoi` on at most `n` characters: leading blanks, sign, digits; 0 when none.
int boundedAtoi(const char* s, size_t n) {
  const std::string text(s, strnlen(s, n));
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

// ---- Device information (command 19): SET the item, GET the answer, which
// repeats the item in byte 0 and carries the zero-terminated text from byte 1.

// SET of the request; `buf` holds len + 1 bytes, byte 0 the item. The GET that
// follows reads into the same buffer, so a failed GET leaves the request there.
bool UVCPreview::exchangeDeviceInfo(uvc_stream_ctrl* ctrl, uint8_t item, std::vector<char>& buf, int len,
                                    bool* getOk) {
  if (len <= 0) return false;
  buf.assign(static_cast<size_t>(len) + 1, 0);
  buf[0] = static_cast<char>(item);
  if (!SetCmd(ctrl, kCmdDeviceInfo, buf.data(), static_cast<int>(buf.size()), kCmdSet)) return false;
  *getOk = SetCmd(ctrl, kCmdDeviceInfo, buf.data(), static_cast<int>(buf.size()), kCmdGet);
  return true;
}

bool UVCPreview::GetPCBA(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchangeDeviceInfo(ctrl, kInfoPcba, buf, len, &ok) || !ok) {
    LOGE("Fn:%s is failed. \n", "GetPCBA");
    return false;
  }
  std::memcpy(dst, buf.data() + 1, static_cast<size_t>(len));
  LOGE("Fn:%s PCBA:%s.\n", "GetPCBA", textOf(dst, len).c_str());
  return true;
}

bool UVCPreview::GetSN(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchangeDeviceInfo(ctrl, kInfoSerialNumber, buf, len, &ok)) {
    LOGE("Fn:%s is failed.\n", "GetSN");
    return false;
  }
  if (!ok) {
    LOGE("Fn:%s is failed. \n", "GetSN");
    return false;
  }
  std::memcpy(dst, buf.data() + 1, static_cast<size_t>(len));
  LOGE("Fn:%s SN:%s.\n", "GetSN", textOf(dst, len).c_str());
  return true;
}

// The text is taken whatever the GET gave (a failed GET leaves it empty).
// Then the sensor-type version is derived from it: the decimal number after
// the last '_' and the one character that follows it. A version below 8 marks
// an old sensor for the preprocessing library; a text without '_' leaves the
// flag as it was.
bool UVCPreview::GetFWVer(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchangeDeviceInfo(ctrl, kInfoFirmwareVersion, buf, len, &ok)) return false;
  std::memcpy(dst, buf.data() + 1, static_cast<size_t>(len));
  LOGE("Fn:%s fwVer:%s\n", "GetFWVer", textOf(dst, len).c_str());

  const size_t textLen = strnlen(dst, static_cast<size_t>(len));
  const std::string text(dst, textLen);
  const size_t underscore = text.rfind('_');
  if (underscore != std::string::npos) {
    // A text ending in '_' (or '_' and one character) has no number after it;
    // the skip stays inside the text.
    const size_t start = underscore + 2;
    const int version = start < textLen ? boundedAtoi(text.c_str() + start, textLen - start) : 0;
    LOGE("sensor type version is %d  ", version);
    oldSensorFlag = version < 8 ? 1 : 0;
  }
  return ok;
}

bool UVCPreview::GetHWVer(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchangeDeviceInfo(ctrl, kInfoHardwareVersion, buf, len, &ok)) return false;
  std::memcpy(dst, buf.data() + 1, static_cast<size_t>(len));
  LOGE("Fn:%s hwVer:%s\n", "GetHWVer", textOf(dst, len).c_str());
  return ok;
}

// An empty answer that names its item (or a failed GET, which leaves the
// request) reads as "nor"; any other answer is copied as it came.
bool UVCPreview::GetFlashType(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchangeDeviceInfo(ctrl, kInfoFlashType, buf, len, &ok)) return false;
  std::memset(dst, 0, static_cast<size_t>(len));
  if (buf[1] == 0 && static_cast<uint8_t>(buf[0]) == kInfoFlashType) {
    static const char kNor[] = "nor";
    std::memcpy(dst, kNor, std::min<size_t>(static_cast<size_t>(len), sizeof kNor));
  } else {
    std::memcpy(dst, buf.data() + 1, static_cast<size_t>(len));
  }
  LOGE("Fn:%s FlashType:%s\n", "GetFlashType", textOf(dst, len).c_str());
  return ok;
}

// ---- Measuring ranges: select the group (command 3), GET command 6 ----

bool UVCPreview::GetMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec) {
  if (ctrl == nullptr) return false;
  char select[3] = {static_cast<char>(rec.mode), 0, 0};
  if (!SetCmd(ctrl, kCmdSelect, select, sizeof select, kCmdSet)) return false;
  char wire[kMeasuringRangeWireBytes] = {};
  const bool ok = SetCmd(ctrl, kCmdMeasuringRange, wire, sizeof wire, kCmdGet);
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
void UVCPreview::UpdateMeasuringRange(uvc_stream_ctrl* ctrl, MeasuringRange& rec) {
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
// the wrong-time message, false, dst unchanged.
bool UVCPreview::readCalibrationItem(uvc_stream_ctrl* ctrl, const char* name, int readLength, int page1, int count1,
                                     int page2, int count2, double* dst) {
  if (ctrl == nullptr) {
    LOGE("Fn:%s at a wrong time.", name);
    return false;
  }
  std::vector<unsigned char> answer(static_cast<size_t>(readLength), 0);
  auto readPage = [&](int page, int count, double* out, bool* selected) {
    char select[2] = {0, static_cast<char>(page)};
    *selected = SetCmd(ctrl, kCmdSelect, select, sizeof select, kCmdSet);
    if (!*selected) return false;
    const bool got = SetCmd(ctrl, kCmdCalibration, reinterpret_cast<char*>(answer.data()), readLength, kCmdGet);
    for (int i = 0; i < count; ++i) out[i] = leDouble(answer.data() + 1 + 8 * i);
    return got;
  };
  bool selected = false;
  bool result = readPage(page1, count1, dst, &selected);
  if (page2 >= 0) result = readPage(page2, count2, dst + count1, &selected);
  return result;
}

bool UVCPreview::GetDepthCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetDepthCameraIntrinsic", 41, 0, 4, 1, 5, dst);
  LOGE("Depth Intrinsic:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n", dst[0], dst[1], dst[2],
       dst[3], dst[4], dst[5], dst[6], dst[7], dst[8]);
  return r;
}

bool UVCPreview::GetDepthCameraDistortion(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetDepthCameraDistortion", 33, 2, 4, 3, 4, dst);
  LOGE("Depth  Distortion:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f\n", dst[0], dst[1], dst[2],
       dst[3], dst[4], dst[5], dst[6], dst[7]);
  return r;
}

bool UVCPreview::GetRgbCameraIntrinsic(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetRgbCameraIntrinsic", 41, 4, 4, 5, 5, dst);
  LOGE("Rgb Intrinsic:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n", dst[0], dst[1], dst[2],
       dst[3], dst[4], dst[5], dst[6], dst[7], dst[8]);
  return r;
}

bool UVCPreview::GetRgbCameraDistortion(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetRgbCameraDistortion", 33, 6, 4, 7, 4, dst);
  LOGE("rgb  Distortion:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f\n", dst[0], dst[1], dst[2],
       dst[3], dst[4], dst[5], dst[6], dst[7]);
  return r;
}

bool UVCPreview::GetCameraRotation(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetCameraRotation", 41, 8, 4, 9, 5, dst);
  LOGE("Rotation:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n", dst[0], dst[1], dst[2], dst[3],
       dst[4], dst[5], dst[6], dst[7], dst[8]);
  return r;
}

bool UVCPreview::GetCameraTransfer(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetCameraTransfer", 25, 10, 3, -1, 0, dst);
  LOGE("Transfer:%08.6f %08.6f %08.6f\n", dst[0], dst[1], dst[2]);
  return r;
}

bool UVCPreview::GetCameraE(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetCameraE", 41, 11, 4, 12, 5, dst);
  LOGE(" \tCamera E:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n", dst[0], dst[1], dst[2],
       dst[3], dst[4], dst[5], dst[6], dst[7], dst[8]);
  return r;
}

bool UVCPreview::GetCameraF(uvc_stream_ctrl* ctrl, double* dst) {
  const bool r = readCalibrationItem(ctrl, "GetCameraF", 41, 13, 4, 14, 5, dst);
  LOGE("Camera F:%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\t%08.6f %08.6f %08.6f\n", dst[0], dst[1], dst[2], dst[3],
       dst[4], dst[5], dst[6], dst[7], dst[8]);
  return r;
}

// ---- Getters (application threads) ----

namespace {
// The kept text without its terminating zero; `dst` is a zero-filled buffer of
// at least 64 bytes supplied by the caller.
int copyKeptText(const char* kept, char* dst) {
  if (kept == nullptr || dst == nullptr) return 0;
  std::memcpy(dst, kept, strnlen(kept, UVCPreview::kInfoBytes));
  return 0;
}
}  // namespace

int UVCPreview::getPCBA(char* dst) { return copyKeptText(mPcba, dst); }
int UVCPreview::getSn(char* dst) { return copyKeptText(mSn, dst); }
int UVCPreview::getFWVer(char* dst) { return copyKeptText(mFwVer, dst); }
int UVCPreview::getHWVer(char* dst) { return copyKeptText(mHwVer, dst); }
int UVCPreview::getFlashType(char* dst) { return copyKeptText(mFlashType, dst); }

void UVCPreview::getDepthCameraParameter(CameraParameters* out) {
  if (out == nullptr) return;
  out->fx = mCameraParameters.fx;
  out->fy = mCameraParameters.fy;
  out->cx = mCameraParameters.cx;
  out->cy = mCameraParameters.cy;
  out->k1 = mCameraParameters.k1;
  out->k2 = mCameraParameters.k2;
  out->k3 = mCameraParameters.k3;
  out->p1 = mCameraParameters.p1;
  out->p2 = mCameraParameters.p2;
}

void UVCPreview::getRgbCameraParameter(RgbCameraParameters* out) {
  if (out == nullptr) return;
  out->fx = mRgbCameraParameters.fx;
  out->fy = mRgbCameraParameters.fy;
  out->cx = mRgbCameraParameters.cx;
  out->cy = mRgbCameraParameters.cy;
  out->k1 = mRgbCameraParameters.k1;
  out->k2 = mRgbCameraParameters.k2;
  out->k3 = mRgbCameraParameters.k3;
  out->p1 = mRgbCameraParameters.p1;
  out->p2 = mRgbCameraParameters.p2;
}

void UVCPreview::getCameraExtrinsicPara(CameraExtrinsicParameter* out) {
  if (out == nullptr) return;
  std::copy(std::begin(mCameraRotation), std::end(mCameraRotation), out->rotation);
  std::copy(std::begin(mCameraTransfer), std::end(mCameraTransfer), out->translation);
  std::copy(std::begin(mCameraE), std::end(mCameraE), out->e);
  std::copy(std::begin(mCameraF), std::end(mCameraF), out->f);
}

}  // namespace tarnel
