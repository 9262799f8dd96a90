// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera's identification strings and what the firmware version says about its sensor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/DeviceChannel.h"

namespace tarnel {

// Reads the five identification strings (command 19) over the control
// channel and keeps them. The reads run on the thread preparing the stream
// (or a caller that has no stream running); the getters run on application
// threads and copy without a lock, as the engine's getters always did.
class DeviceInfoReader {
 public:
  static constexpr size_t kInfoBytes = 64;  // bytes kept of each string

  explicit DeviceInfoReader(DeviceChannel& channel) : mChannel(channel) {}
  DeviceInfoReader(const DeviceInfoReader&) = delete;
  DeviceInfoReader& operator=(const DeviceInfoReader&) = delete;

  // One read each into `dst` of `len` bytes; false on a failed exchange
  // (GetFWVer and GetHWVer copy what they got either way).
  bool GetPCBA(uvc_stream_ctrl* ctrl, char* dst, int len);
  bool GetSN(uvc_stream_ctrl* ctrl, char* dst, int len);
  bool GetFWVer(uvc_stream_ctrl* ctrl, char* dst, int len);  // also sets the old-sensor flag
  bool GetHWVer(uvc_stream_ctrl* ctrl, char* dst, int len);
  bool GetFlashType(uvc_stream_ctrl* ctrl, char* dst, int len);
  // The five reads of the stream preparation into the kept strings, in the
  // order PCBA, serial number, firmware, hardware, flash type.
  void readAll(uvc_stream_ctrl* ctrl);
  // Empties the kept strings and clears the old-sensor flag.
  void clear();

  // The kept strings, zero-terminated (at most kInfoBytes bytes of text).
  const char* pcba() const { return mPcba; }
  const char* serialNumber() const { return mSn; }
  const char* firmwareVersion() const { return mFwVer; }
  const char* hardwareVersion() const { return mHwVer; }
  const char* flashType() const { return mFlashType; }
  // Copy a kept string without its terminating zero into `dst` (at least 64
  // zero-filled bytes); 0.
  static int copyKeptText(const char* kept, char* dst);

  // 1 when the firmware's sensor-type version is below 8 (for the preprocessing library).
  uint8_t oldSensorFlag() const { return mOldSensorFlag.load(); }
  void setOldSensorFlag(uint8_t flag) { mOldSensorFlag = flag; }

 private:
  bool exchange(uvc_stream_ctrl* ctrl, uint8_t item, std::vector<char>& buf, int len, bool* getOk);

  DeviceChannel& mChannel;
  // One byte beyond the kept text, so that each stays terminated.
  char mPcba[kInfoBytes + 1]{};
  char mSn[kInfoBytes + 1]{};
  char mFwVer[kInfoBytes + 1]{};
  char mHwVer[kInfoBytes + 1]{};
  char mFlashType[kInfoBytes + 1]{};
  std::atomic<uint8_t> mOldSensorFlag{0};
};

}  // namespace tarnel
