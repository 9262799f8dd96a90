// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the device settings commands, public and device-level, and their recorded state.
//
// A device-level operation (setDevice...) builds one command, sends it and
// records the new value whatever the exchange gave. A public operation records
// the value and sends only while the stream runs; the work-mode and
// pulse-count operations then watch the device status record for the camera's
// confirmation. Everything runs on the caller's thread without a lock: the
// application's threads, the thread preparing the stream, and the mapping
// stage (gain, weight matrix).
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "filters/ImageFiltersApi.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"
#include "protocol/DeviceCommands.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

using namespace protocol;

namespace {

void putLe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void putLeFloat(unsigned char* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

static_assert(UVCPreview::STANDBY_WORK_MODE == wire::kStandbyWorkMode, "one standby work mode");

// Records the colour output size of a colour resolution, swapped for a
// portrait colour orientation.
void recordColourOutputSize(UVCPreview& engine, int resolution) {
  const wire::PictureSize out = wire::oriented(wire::colourResolution(resolution).output,
                                               wire::isPortrait(engine.rgbOrientation.load()));
  engine.rgbOutWidth = out.width;
  engine.rgbOutHeight = out.height;
}

// The two confirmation waits: work mode 20 x 100 ms, pulse count 200 x 5 ms.
constexpr int kWorkModePolls = 20;
constexpr unsigned int kWorkModePollUs = 100 * 1000;
constexpr int kPulseCountPolls = 200;
constexpr unsigned int kPulseCountPollUs = 5 * 1000;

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

// ---- Device-level operations: 0 on success, -1 on a failed exchange ----

int UVCPreview::setDeviceDepthRange(uvc_stream_ctrl* ctrl, int range) {
  unsigned char payload[2] = {static_cast<unsigned char>(range), 0};
  const bool ok = SendDeviceCommand(ctrl, kCmdDepthRange, payload, sizeof payload);
  LOGE("****SetCmd:setDeviceDepthRange    :%d", ok ? 1 : 0);
  depthRange = static_cast<uint8_t>(range);
  return ok ? 0 : -1;
}

// Records the mode and the stream content it implies: mode 1 depth, IR and
// colour at resolution 2; mode 2 colour only, at resolution 0; standby (3)
// nothing; other modes leave the flags, the resolution and the sizes as they are.
int UVCPreview::setDeviceWorkMode(uvc_stream_ctrl* ctrl, int mode) {
  unsigned char payload[2] = {1, static_cast<unsigned char>(mode)};
  const bool ok = SendDeviceCommand(ctrl, kCmdWorkMode, payload, sizeof payload);
  LOGE("****SetCmd:setDeviceWorkMode  workMode  %d   status  :%d", mode, ok ? 1 : 0);
  workMode = mode;
  if (mode == 1) {
    depthFrameEnabled = true;
    irFrameEnabled = true;
    rgbPresent = true;
  } else if (mode == 2) {
    depthFrameEnabled = false;
    irFrameEnabled = false;
    rgbPresent = true;
  } else if (mode == STANDBY_WORK_MODE) {
    depthFrameEnabled = false;
    irFrameEnabled = false;
    rgbPresent = false;
  }
  const int resolution = wire::workModeColourResolution(mode);
  if (resolution >= 0) {
    rgbResolution = resolution;
    recordColourOutputSize(*this, resolution);
  }
  return ok ? 0 : -1;
}

// Records the data type and its depth/IR output size (landscape width x
// height, swapped for a portrait depth orientation).
int UVCPreview::setDeviceDataType(uvc_stream_ctrl* ctrl, int type) {
  const DataTypeEntry entry = dataTypeEntry(type);
  unsigned char payload[1] = {entry.code};
  const bool ok = SendDeviceCommand(ctrl, kCmdDataType, payload, sizeof payload);
  LOGE("****SetCmd:set dataType  :%d", ok ? 1 : 0);
  const wire::PictureSize out = wire::oriented(entry.short360 ? wire::kDepthIrShortSize : wire::kDepthIrSize,
                                               wire::isPortrait(depthOrientation.load()));
  depthOutWidth = out.width;
  depthOutHeight = out.height;
  dataType = type;
  return ok ? 0 : -1;
}

// Always on the control channel. The camera's unit is the host value x 10,
// computed in 16 bits; that is also what is recorded.
int UVCPreview::setDeviceBGThreshold(uvc_stream_ctrl* ctrl, int threshold) {
  const auto tenfold = static_cast<uint16_t>(threshold * 10);
  unsigned char payload[3] = {1, 0, 0};
  putLe16(payload + 1, tenfold);
  const bool ok = SetCmd(ctrl, kCmdBgThreshold, reinterpret_cast<char*>(payload), sizeof payload, kCmdSet);
  LOGE("****SetCmd:setDeviceBGThreshold    :%d", ok ? 1 : 0);
  bgThreshold = tenfold;
  return ok ? 0 : -1;
}

// Sends the sensor size of the resolution and records its colour output size
// (wire::kColourResolutions; an unknown index as resolution 0).
int UVCPreview::setDeviceRgbResolution(uvc_stream_ctrl* ctrl, int resolution) {
  const wire::PictureSize sensor = wire::colourResolution(resolution).sensor;
  unsigned char payload[8] = {kColourFormat[0], kColourFormat[1], 0, 0, 0, 0,
                              kColourFormatTail[0], kColourFormatTail[1]};
  putLe16(payload + 2, sensor.width);
  putLe16(payload + 4, sensor.height);
  const bool ok = SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload);
  LOGE("****SetCmd:setDeviceRgbResolution    :%d", ok ? 1 : 0);
  rgbResolution = resolution;
  recordColourOutputSize(*this, resolution);
  return ok ? 0 : -1;
}

// The pulse count of the current depth range.
int UVCPreview::setDevicePulseCount(uvc_stream_ctrl* ctrl, int count) {
  unsigned char payload[5] = {0, 0, 0, depthRange.load(), 0};
  putLe16(payload, static_cast<uint16_t>(count));
  const bool ok = SendDeviceCommand(ctrl, kCmdPulseCount, payload, sizeof payload);
  LOGE("****SetCmd:set pulseCount to %d :%d", count, ok ? 1 : 0);
  pulseCount = count;
  return ok ? 0 : -1;
}

// Also sent by the mapping stage's auto-exposure check on the mapping thread;
// the channel does not dump this command.
int UVCPreview::setDeviceGmmGain(uvc_stream_ctrl* ctrl, int gain) {
  const auto start = std::chrono::steady_clock::now();
  unsigned char payload[3] = {kGmmGainItem, 0, 0};
  putLe16(payload + 1, static_cast<uint16_t>(gain));
  const bool ok = SendDeviceCommand(ctrl, kCmdGmmGain, payload, sizeof payload);
  gmmGain = gain;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  LOGE("****SetCmd:setDeviceGmmGain    const time :%f", ms);
  return ok ? 0 : -1;
}

// Reads the camera's pulse-count table; false without sending when no stream
// has been prepared (null ctrl). `out` is written only on success.
bool UVCPreview::getDevicePulseCount(uvc_stream_ctrl* ctrl, PulseCountGet* out) {
  if (ctrl == nullptr) return false;
  char buf[PulseCountGet::kWireBytes] = {};
  if (!SetCmd(ctrl, kCmdPulseCount, buf, sizeof buf, kCmdGet)) return false;
  if (out != nullptr) *out = PulseCountGet::FromWire(reinterpret_cast<const uint8_t*>(buf));
  return true;
}

int UVCPreview::setDeviceRgbAecEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
  unsigned char payload[3] = {kColourAutoExposure[0], kColourAutoExposure[1],
                              static_cast<unsigned char>(enabled ? 0 : 1)};
  return SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

// Exposure time and gain travel as little-endian IEEE floats in the camera's units.
int UVCPreview::setDeviceExposureTimeAndGain(uvc_stream_ctrl* ctrl, float exposure, float gain) {
  unsigned char payload[10] = {kColourExposure[0], kColourExposure[1]};
  putLeFloat(payload + 2, exposure);
  putLeFloat(payload + 6, gain);
  return SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

// The payload is 3, 1 and the matrix; it must fit one HID report, so a matrix
// longer than 59 bytes (or a missing one) is refused without sending.
int UVCPreview::setDeviceRgbWeightMatrix(uvc_stream_ctrl* ctrl, unsigned char* matrix, int len) {
  if (len < 0 || len > kMaxWeightMatrixBytes || (matrix == nullptr && len > 0)) {
    LOGE("Fn:%s matrix length:%d is invalid.", "setDeviceRgbWeightMatrix", len);
    return -1;
  }
  unsigned char payload[2 + kMaxWeightMatrixBytes] = {kColourWeightMatrix[0], kColourWeightMatrix[1]};
  if (len > 0) std::memcpy(payload + 2, matrix, static_cast<size_t>(len));
  return SendDeviceCommand(ctrl, kCmdColourSensor, payload, len + 2) ? 0 : -1;
}

int UVCPreview::setDeviceRgbFlipEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
  unsigned char payload[3] = {kColourFlip[0], kColourFlip[1], static_cast<unsigned char>(enabled ? 1 : 0)};
  return SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

int UVCPreview::setDeviceRgbMirrorEnabled(uvc_stream_ctrl* ctrl, bool enabled) {
  unsigned char payload[3] = {kColourMirror[0], kColourMirror[1], static_cast<unsigned char>(enabled ? 1 : 0)};
  return SendDeviceCommand(ctrl, kCmdColourSensor, payload, sizeof payload) ? 0 : -1;
}

bool UVCPreview::containDepth(int type) { return dataTypeEntry(type).depth; }
bool UVCPreview::containIr(int type) { return dataTypeEntry(type).ir; }
bool UVCPreview::containRgb(int type) { return dataTypeEntry(type).rgb; }

// Body of the mapping stage's detached weight-matrix thread (the matrix is
// the thread's own copy; the caller frees it). True when the command went out.
bool gSetDeviceRgbWeightMatrix(UVCPreview* preview, uvc_stream_ctrl* ctrl, unsigned char* matrix, int len) {
  if (preview == nullptr) return false;
  return preview->setDeviceRgbWeightMatrix(ctrl, matrix, len) == 0;
}

// ---- Public operations ----

void UVCPreview::statusPollSleep(unsigned int usec) {
  if (mStatusPollSleep) {
    mStatusPollSleep(usec);
  } else {
    usleep(usec);
  }
}

// While streaming: sends the mode, rebuilds the calibration-driven set-up
// with the colour and mapping stages paused, then waits up to about 2 s
// (20 x 100 ms) for the status record to report the mode. -1 on timeout; the
// new mode stays recorded.
int UVCPreview::setWorkMode(int mode) {
  LOGE("setWorkMode  %d  ", mode);
  isSettingWorkMode = true;
  if (!running.load()) {
    workMode = mode;
    isSettingWorkMode = false;
    return 0;
  }
  if (mode == workMode.load()) {
    isSettingWorkMode = false;
    return 0;
  }
  setDeviceWorkMode(&streamCtrl, mode);
  initDistortionAndMapper();
  isSettingWorkMode = false;
  for (int i = 0; i < kWorkModePolls; ++i) {
    if (static_cast<int>(deviceStatusWorkMode()) == workMode.load()) {
      LOGE("setWorkMode success");
      return 0;
    }
    statusPollSleep(kWorkModePollUs);
  }
  return -1;
}

// Recorded resolutions reach the camera at the stream preparation; a change
// while streaming is sent and rebuilds the calibration-driven set-up.
int UVCPreview::setRgbResolution(int resolution) {
  isSettingResolution = true;
  int result = 0;
  if (!running.load()) {
    rgbResolution = resolution;
  } else if (resolution != rgbResolution.load()) {
    result = setDeviceRgbResolution(&streamCtrl, resolution);
    initDistortionAndMapper();
  }
  isSettingResolution = false;
  return result;
}

int UVCPreview::setLensConfig(int resolution) { return setRgbResolution(resolution); }

// The range also goes to the depth filter and selects the maximum depth; it
// is not validated here (GetMaxDepth reports an invalid one).
int UVCPreview::setDepthRange(int range) {
  LOGE("set  DepthRange  %d ", range);
  int result = 0;
  if (running.load()) {
    result = setDeviceDepthRange(&streamCtrl, range);
  } else {
    depthRange = static_cast<uint8_t>(range);
  }
  if (mImageFilters != nullptr) mImageFilters->SetMode(static_cast<CameraMode>(range));
  maxDepth = mDepthDecoder.GetMaxDepth(range);
  return result;
}

// -1 takes the camera's pulse count of the current depth range. While
// streaming, waits up to about 1 s (200 x 5 ms) for the status record.
int UVCPreview::setPulseCount(int count) {
  if (count == -1) {
    const uint8_t range = depthRange.load();
    // The table has entries for depth ranges 0..8 only.
    if (range > 8) {
      LOGE("Fn:%s depthRange:%d has no pulse count.", "setPulseCount", static_cast<int>(range));
      return -1;
    }
    count = pulseCountTable[1 + range];
  }
  LOGI("%s:set pulse count:%d", "setPulseCount", count);
  if (!running.load()) {
    pulseCount = count;
    return 0;
  }
  setDevicePulseCount(&streamCtrl, count);
  int tries = 0;
  while (static_cast<int>(deviceStatusPulseCount()) != pulseCount.load()) {
    if (tries == kPulseCountPolls) {
      LOGE("setPulseCount failed");
      return -1;
    }
    statusPollSleep(kPulseCountPollUs);
    ++tries;
  }
  LOGE("setPulseCount success");
  return 0;
}

// Before the stream runs the argument is recorded as given (the preparation
// sends it x 10); while streaming it is sent and recorded x 10.
int UVCPreview::setBGThreshold(int threshold) {
  LOGE("set threshold  %d ", threshold);
  if (!running.load()) {
    bgThreshold = static_cast<uint16_t>(threshold);
    return 0;
  }
  return setDeviceBGThreshold(&streamCtrl, threshold);
}

int UVCPreview::setGmmGain(int gain) {
  LOGE("set gmm gain  %d ", gain);
  if (running.load()) return setDeviceGmmGain(&streamCtrl, gain);
  gmmGain = gain;
  return 0;
}

// Sent whether or not the stream runs; the flag is recorded whatever the result.
int UVCPreview::setRgbAecEnabled(bool enabled) {
  setDeviceRgbAecEnabled(&streamCtrl, enabled);
  rgbAecEnabled = enabled;
  return 0;
}

int UVCPreview::setRgbExplosureTimeAndGain(float exposure, float gain) {
  return setDeviceExposureTimeAndGain(&streamCtrl, exposure, gain);
}

// The colour-present flag follows the work mode only (the demultiplexer and
// the delivery read it); this switch records nothing.
int UVCPreview::setRgbFrameEnabled(bool enabled) {
  (void)enabled;
  return 0;
}

int UVCPreview::restartCamera() {
  LOGE("restartCamera.");
  char payload[6] = {static_cast<char>(kSystemRestart)};
  return SetCmd(&streamCtrl, kCmdSystem, payload, sizeof payload, kCmdSet) ? 0 : -1;
}

int UVCPreview::setLDStatus(int status) {
  LOGE("setLDEnable ldStatus:%d", status);
  char payload[6] = {static_cast<char>(status & 0xFF)};
  return SetCmd(&streamCtrl, kCmdLdStatus, payload, sizeof payload, kCmdSet) ? 0 : -1;
}

// Reads the five system bytes, sets byte 0 to the boot-mode request and writes
// them back (bytes 1..4 as the camera returned them; zeros when the read
// failed). True when the camera accepted the write; it then resets into the
// boot mode in which the firmware upgrade downloads its loader.
bool UVCPreview::resetToBootmode() {
  LOGE("resetToBootmode");
  char bytes[5] = {};
  SetCmd(&streamCtrl, kCmdSystem, bytes, sizeof bytes, kCmdGet);
  bytes[0] = static_cast<char>(kSystemBootMode);
  return SetCmd(&streamCtrl, kCmdSystem, bytes, sizeof bytes, kCmdSet);
}

int UVCPreview::getGmmGain() const { return gmmGain.load(); }
int UVCPreview::getPulseCount() const { return pulseCount.load(); }
uint16_t UVCPreview::getBGThreshold() const { return bgThreshold.load(); }
uint8_t UVCPreview::getDepthRange() const { return depthRange.load(); }

}  // namespace tarnel
