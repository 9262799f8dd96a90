// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The identification-string reads (command 19) and the kept strings.
//
// All reads use the control channel.
#include "protocol/DeviceInfoReader.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Log.h"
#include "protocol/DeviceCommands.h"

namespace tarnel {

using namespace protocol;

namespace {

constexpr int kCmdSet = DeviceChannel::kCmdSet;
constexpr int kCmdGet = DeviceChannel::kCmdGet;

// The kept text of at most `len` bytes, for logging (it need not be terminated).
std::string textOf(const char* s, int len) {
  return std::string(s, strnlen(s, static_cast<size_t>(std::max(len, 0))));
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
bool DeviceInfoReader::exchange(uvc_stream_ctrl* ctrl, uint8_t item, std::vector<char>& buf, int len,
                                bool* getOk) {
  if (len <= 0) return false;
  buf.assign(static_cast<size_t>(len) + 1, 0);
  buf[0] = static_cast<char>(item);
  if (!mChannel.SetCmd(ctrl, kCmdDeviceInfo, buf.data(), static_cast<int>(buf.size()), kCmdSet)) return false;
  *getOk = mChannel.SetCmd(ctrl, kCmdDeviceInfo, buf.data(), static_cast<int>(buf.size()), kCmdGet);
  return true;
}

bool DeviceInfoReader::GetPCBA(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchange(ctrl, kInfoPcba, buf, len, &ok) || !ok) {
    LOGE("Fn:%s is failed. \n", "GetPCBA");
    return false;
  }
  std::memcpy(dst, buf.data() + 1, static_cast<size_t>(len));
  LOGE("Fn:%s PCBA:%s.\n", "GetPCBA", textOf(dst, len).c_str());
  return true;
}

bool DeviceInfoReader::GetSN(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchange(ctrl, kInfoSerialNumber, buf, len, &ok)) {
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
bool DeviceInfoReader::GetFWVer(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchange(ctrl, kInfoFirmwareVersion, buf, len, &ok)) return false;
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
    mOldSensorFlag = version < 8 ? 1 : 0;
  }
  return ok;
}

bool DeviceInfoReader::GetHWVer(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchange(ctrl, kInfoHardwareVersion, buf, len, &ok)) return false;
  std::memcpy(dst, buf.data() + 1, static_cast<size_t>(len));
  LOGE("Fn:%s hwVer:%s\n", "GetHWVer", textOf(dst, len).c_str());
  return ok;
}

// An empty answer that names its item (or a failed GET, which leaves the
// request) reads as "nor"; any other answer is copied as it came.
bool DeviceInfoReader::GetFlashType(uvc_stream_ctrl* ctrl, char* dst, int len) {
  std::vector<char> buf;
  bool ok = false;
  if (!exchange(ctrl, kInfoFlashType, buf, len, &ok)) return false;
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

void DeviceInfoReader::readAll(uvc_stream_ctrl* ctrl) {
  GetPCBA(ctrl, mPcba, static_cast<int>(kInfoBytes));
  GetSN(ctrl, mSn, static_cast<int>(kInfoBytes));
  GetFWVer(ctrl, mFwVer, static_cast<int>(kInfoBytes));
  GetHWVer(ctrl, mHwVer, static_cast<int>(kInfoBytes));
  GetFlashType(ctrl, mFlashType, static_cast<int>(kInfoBytes));
}

void DeviceInfoReader::clear() {
  for (char* kept : {mPcba, mSn, mFwVer, mHwVer, mFlashType}) std::memset(kept, 0, kInfoBytes + 1);
  mOldSensorFlag = 0;
}

// `dst` is a zero-filled buffer of at least 64 bytes supplied by the caller.
int DeviceInfoReader::copyKeptText(const char* kept, char* dst) {
  if (kept == nullptr || dst == nullptr) return 0;
  std::memcpy(dst, kept, strnlen(kept, kInfoBytes));
  return 0;
}

}  // namespace tarnel
