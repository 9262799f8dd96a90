// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device settings commands: their payloads, their channel and the values they record.
//
// A device-level operation (setDevice...) builds one command, sends it and
// records the new value whatever the exchange gave.
#include "protocol/DeviceSettings.h"

#include <chrono>
#include <cstring>

#include "platform/Log.h"
#include "protocol/DeviceCommands.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

using namespace protocol;

namespace {

constexpr int kCmdSet = DeviceChannel::kCmdSet;
constexpr int kCmdGet = DeviceChannel::kCmdGet;

void putLe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void putLeFloat(unsigned char* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Data type -> device data-type code of command 7, and whether the depth/IR
// output is the short size (wire::kDepthIrShortSize, otherwise wire::kDepthIrSize).
struct DataTypeEntry {
  bool depth, ir, rgb;
  uint8_t code;
  bool short360;
};

DataTypeEntry dataTypeEntry(int type) {
  static const DataTypeEntry kTable[10] = {
      {true, false, false, 0, false},  // 0 depth
      {false, true, false, 1, false},  // 1 IR
      {false, false, true, 0, false},  // 2 colour
      {true, false, true, 0, false},   // 3 depth, colour
      {true, true, false, 2, false},   // 4 depth, IR
      {false, true, true, 1, false},   // 5 IR, colour
      {true, true, true, 7, true},     // 6 depth, IR, colour
      {true, false, false, 5, true},   // 7 depth
      {false, true, false, 6, true},   // 8 IR
      {true, true, true, 10, false},   // 9 depth, IR, colour
  };
  if (type < 0 || type > 9) return {false, false, false, 0, false};
  return kTable[type];
}

}  // namespace

int DeviceSettings::setDeviceDepthRange(uvc_stream_ctrl* ctrl, int range) {
  unsigned char payload[2] = {static_cast<unsigned char>(range), 0};
  const bool ok = mChannel.SendDeviceCommand(ctrl, kCmdDepthRange, payload, sizeof payload);
  LOGE("****SetCmd:setDeviceDepthRange    :%d", ok ? 1 : 0);
  mDepthRange = static_cast<uint8_t>(range);
  return ok ? 0 : -1;
}

// Records the mode and the colour resolution it implies (mode 1:
// resolution 2, mode 2: resolution 0; other modes leave it).
int DeviceSettings::setDeviceWorkMode(uvc_stream_ctrl* ctrl, int mode) {
  unsigned char payload[2] = {1, static_cast<unsigned char>(mode)};
  const bool ok = mChannel.SendDeviceCommand(ctrl, kCmdWorkMode, payload, sizeof payload);
  LOGE("****SetCmd:setDeviceWorkMode  workMode  %d   status  :%d", mode, ok ? 1 : 0);
  mWorkMode = mode;
  const int resolution = wire::workModeColourResolution(mode);
  if (resolution >= 0) mRgbResolution = resolution;
  return ok ? 0 : -1;
}

int DeviceSettings::setDeviceDataType(uvc_stream_ctrl* ctrl, int type) {
  unsigned char payload[1] = {dataTypeEntry(type).code};
  const bool ok = mChannel.SendDeviceCommand(ctrl, kCmdDataType, payload, sizeof payload);
  LOGE("****SetCmd:set dataType  :%d", ok ? 1 : 0);
  mDataType = type;
  return ok ? 0 : -1;
}

// Always on the control channel. The camera's unit is the host value x 10,
// computed in 16 bits; that is also what is recorded.
int DeviceSettings::setDeviceBGThreshold(uvc_stream_ctrl* ctrl, int threshold) {
  const auto tenfold = static_cast<uint16_t>(threshold * 10);
  unsigned char payload[3] = {1, 0, 0};
  putLe16(payload + 1, tenfold);
  const bool ok =
      mChannel.SetCmd(ctrl, kCmdBgThreshold, reinterpret_cast<char*>(payload), sizeof payload, kCmdSet);
  LOGE("****SetCmd:setDeviceBGThreshold    :%d", ok ? 1 : 0);
  mBgThreshold = tenfold;
  return ok ? 0 : -1;
}

// Sends the sensor size of the resolution (wire::kColourResolutions; an
// unknown index as resolution 0).
int DeviceSettings::setDeviceRgbResolution(uvc_stream_ctrl* ctrl, int resolution) {
  const wire::PictureSize sensor = wire::colourResolution(resolution).sensor;
  unsigned char payload[8] = {kColourFormat[0],     kColourFormat[1],    0, 0, 0, 0,
                              kColourFormatTail[0], kColourFormatTail[1]};
  putLe16(payload + 2, sensor.width);
  putLe16(payload + 4, sensor.height);
  const bool ok = mChannel.SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload);
  LOGE("****SetCmd:setDeviceRgbResolution    :%d", ok ? 1 : 0);
  mRgbResolution = resolution;
  return ok ? 0 : -1;
}

int DeviceSettings::setDevicePulseCount(uvc_stream_ctrl* ctrl, int count) {
  unsigned char payload[5] = {0, 0, 0, mDepthRange.load(), 0};
  putLe16(payload, static_cast<uint16_t>(count));
  const bool ok = mChannel.SendDeviceCommand(ctrl, kCmdPulseCount, payload, sizeof payload);
  LOGE("****SetCmd:set pulseCount to %d :%d", count, ok ? 1 : 0);
  mPulseCount = count;
  return ok ? 0 : -1;
}

// Also sent by the mapping stage's auto-exposure check on the mapping thread;
// the channel does not dump this command.
int DeviceSettings::setDeviceGmmGain(uvc_stream_ctrl* ctrl, int gain) {
  const auto start = std::chrono::steady_clock::now();
  unsigned char payload[3] = {kGmmGainItem, 0, 0};
  putLe16(payload + 1, static_cast<uint16_t>(gain));
  const bool ok = mChannel.SendDeviceCommand(ctrl, kCmdGmmGain, payload, sizeof payload);
  mGmmGain = gain;
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  LOGE("****SetCmd:setDeviceGmmGain    const time :%f", ms);
  return ok ? 0 : -1;
}

// `out` is written only on success.
bool DeviceSettings::getDevicePulseCount(uvc_stream_ctrl* ctrl, PulseCountGet* out) {
  if (ctrl == nullptr) return false;
  char buf[PulseCountGet::kWireBytes] = {};
  if (!mChannel.SetCmd(ctrl, kCmdPulseCount, buf, sizeof buf, kCmdGet)) return false;
  if (out != nullptr) *out = PulseCountGet::FromWire(reinterpret_cast<const uint8_t*>(buf));
  return true;
}

int DeviceSettings::setDeviceRgbAecEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
  unsigned char payload[3] = {kColourAutoExposure[0], kColourAutoExposure[1],
                              static_cast<unsigned char>(enabled ? 0 : 1)};
  return mChannel.SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

// Exposure time and gain travel as little-endian IEEE floats in the camera's units.
int DeviceSettings::setDeviceExposureTimeAndGain(uvc_stream_ctrl* ctrl, float exposure, float gain) {
  unsigned char payload[10] = {kColourExposure[0], kColourExposure[1]};
  putLeFloat(payload + 2, exposure);
  putLeFloat(payload + 6, gain);
  return mChannel.SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

// The payload is 3, 1 and the matrix; it must fit one HID report, so a matrix
// longer than 59 bytes (or a missing one) is refused without sending.
int DeviceSettings::setDeviceRgbWeightMatrix(uvc_stream_ctrl* ctrl, unsigned char* matrix, int len) {
  if (len < 0 || len > kMaxWeightMatrixBytes || (matrix == nullptr && len > 0)) {
    LOGE("Fn:%s matrix length:%d is invalid.", "setDeviceRgbWeightMatrix", len);
    return -1;
  }
  unsigned char payload[2 + kMaxWeightMatrixBytes] = {kColourWeightMatrix[0], kColourWeightMatrix[1]};
  if (len > 0) std::memcpy(payload + 2, matrix, static_cast<size_t>(len));
  return mChannel.SendDeviceCommand(ctrl, kCmdColourSensor, payload, len + 2) ? 0 : -1;
}

int DeviceSettings::setDeviceRgbFlipEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
  unsigned char payload[3] = {kColourFlip[0], kColourFlip[1], static_cast<unsigned char>(enabled ? 1 : 0)};
  return mChannel.SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

int DeviceSettings::setDeviceRgbMirrorEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
  unsigned char payload[3] = {kColourMirror[0], kColourMirror[1],
                              static_cast<unsigned char>(enabled ? 1 : 0)};
  return mChannel.SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

int DeviceSettings::restartCamera(uvc_stream_ctrl* ctrl) {
  LOGE("restartCamera.");
  char payload[6] = {static_cast<char>(kSystemRestart)};
  return mChannel.SetCmd(ctrl, kCmdSystem, payload, sizeof payload, kCmdSet) ? 0 : -1;
}

int DeviceSettings::setLDStatus(uvc_stream_ctrl* ctrl, int status) {
  LOGE("setLDEnable ldStatus:%d", status);
  char payload[6] = {static_cast<char>(status & 0xFF)};
  return mChannel.SetCmd(ctrl, kCmdLdStatus, payload, sizeof payload, kCmdSet) ? 0 : -1;
}

// Reads the five system bytes, sets byte 0 to the boot-mode request and writes
// them back (bytes 1..4 as the camera returned them; zeros when the read
// failed). True when the camera accepted the write; it then resets into the
// boot mode in which the firmware upgrade downloads its loader.
bool DeviceSettings::resetToBootmode(uvc_stream_ctrl* ctrl) {
  LOGE("resetToBootmode");
  char bytes[5] = {};
  mChannel.SetCmd(ctrl, kCmdSystem, bytes, sizeof bytes, kCmdGet);
  bytes[0] = static_cast<char>(kSystemBootMode);
  return mChannel.SetCmd(ctrl, kCmdSystem, bytes, sizeof bytes, kCmdSet);
}

void DeviceSettings::readPulseCountTable(uvc_stream_ctrl* ctrl) {
  if (ctrl == nullptr) return;
  PulseCountGet table{};
  if (!getDevicePulseCount(ctrl, &table)) {
    LOGE("Fn:%s get pulse count is failed.\n", "prepare_preview");
    return;
  }
  const uint16_t* v = table.entries;
  LOGI("%s: Get pulse count: %d; %d,%d,%d\t%d,%d,%d\t%d,%d,%d\n", "prepare_preview", v[0], v[1], v[2], v[3],
       v[4], v[5], v[6], v[7], v[8], v[9]);
  for (int i = 0; i < PulseCountGet::kEntries; ++i) mPulseCountTable[i] = v[i];
  mPulseCount = v[0];
}

bool DeviceSettings::containDepth(int type) { return dataTypeEntry(type).depth; }
bool DeviceSettings::containIr(int type) { return dataTypeEntry(type).ir; }
bool DeviceSettings::containRgb(int type) { return dataTypeEntry(type).rgb; }
bool DeviceSettings::shortDepthIrOutput(int type) { return dataTypeEntry(type).short360; }

}  // namespace tarnel
