// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Records the device model keeps and answers with: identification strings,
// measuring ranges, factory calibration, the pulse-count table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::virt {

// Command identifiers: the control selector on extension unit 4 and byte 1 of a HID report.
namespace cmd {
constexpr uint8_t kBgThreshold = 2;     // control SET: 1, LE16 threshold (camera unit, x10)
constexpr uint8_t kSelect = 3;          // control SET: range group or 0, calibration page, 0
constexpr uint8_t kGmmGain = 5;         // HID SET: 1, LE16 gain
constexpr uint8_t kMeasuringRange = 6;  // control GET: 19-byte record of the selected group
constexpr uint8_t kDataType = 7;        // HID SET: device data-type code
constexpr uint8_t kDepthRange = 9;      // HID SET: range, 0
constexpr uint8_t kPulseCount = 10;     // HID SET: LE16 count, 0, range, 0; control GET: 20-byte table
constexpr uint8_t kLdStatus = 11;       // control SET: status, five zeros
constexpr uint8_t kCalibration = 16;    // control GET: page selected by kSelect
constexpr uint8_t kSystem = 18;         // control GET/SET: 5 system bytes; byte 0 = 8 restart, 16 boot mode
constexpr uint8_t kDeviceInfo = 19;     // control SET item, then GET: item, zero-terminated text
constexpr uint8_t kColourSensor = 21;   // HID SET: group, item, arguments
constexpr uint8_t kWorkMode = 23;       // HID SET: 1, mode
}  // namespace cmd

// Query codes of the control channel (UVC request codes).
constexpr uint8_t kSetCur = 0x01;
constexpr uint8_t kGetCur = 0x81;
constexpr uint8_t kGetMin = 0x82;
constexpr uint8_t kGetMax = 0x83;
constexpr uint8_t kGetRes = 0x84;
constexpr uint8_t kGetLen = 0x85;
constexpr uint8_t kGetInfo = 0x86;
constexpr uint8_t kGetDef = 0x87;

constexpr size_t kControlBlockBytes = 64;
constexpr size_t kHidReportBytes = 64;
constexpr size_t kHidPayloadMax = 61;
constexpr uint8_t kHidMarker = 0xAA;

// Device information items of command 19.
namespace info {
constexpr uint8_t kPcba = 17;
constexpr uint8_t kSerialNumber = 18;
constexpr uint8_t kFirmwareVersion = 19;
constexpr uint8_t kHardwareVersion = 20;
constexpr uint8_t kFlashType = 21;
}  // namespace info

constexpr int kStandbyWorkMode = 3;

struct DeviceInfo {
  std::string pcba;
  std::string serialNumber;
  std::string firmwareVersion;  // the text after its last '_' and one letter is the sensor-type version
  std::string hardwareVersion;
  std::string flashType;  // empty: the camera answers an empty text (the host reads "nor")
  static DeviceInfo Default();
};

// The camera's measuring-range record of one range group; 19 bytes packed on the wire,
// LE16 millimetres: mode, depthMax[3], rangeMax[3], rangeMin[3] (near, mid, far).
struct MeasuringRangeRecord {
  uint8_t mode = 0;
  std::array<uint16_t, 3> depthMax{};
  std::array<uint16_t, 3> rangeMax{};
  std::array<uint16_t, 3> rangeMin{};
  static constexpr size_t kWireBytes = 19;
  std::array<uint8_t, kWireBytes> toWire() const;
  static MeasuringRangeRecord Default(int group);
};

// Factory calibration. Both cameras are calibrated in the orientation the host delivers its
// images in (portrait): depth for a 480x640 image, colour for a 1080x1920 image. Intrinsics are
// row-major 3x3; distortion k1 k2 p1 p2 k3 k4 k5 k6; rotation and translation (mm) take a point
// from depth-camera to colour-camera coordinates; E and F the matching essential and fundamental
// matrices.
struct Calibration {
  std::array<double, 9> depthIntrinsic{};
  std::array<double, 8> depthDistortion{};
  std::array<double, 9> rgbIntrinsic{};
  std::array<double, 8> rgbDistortion{};
  std::array<double, 9> rotation{};
  std::array<double, 3> translation{};
  std::array<double, 9> essential{};
  std::array<double, 9> fundamental{};
  // A 640x480 ToF camera and a 1920x1080 colour camera about 25 mm apart, slightly rotated,
  // without lens distortion (the host's registration does not model it). E and F are derived
  // from the pose and intrinsics.
  static Calibration Default();
  // Recomputes E = [t]x R and F = Kc^-T E Kd^-1 from the other fields.
  void deriveEpipolar();
};

// Calibration pages of command 16 (selected by byte 1 of command 3): which array, from which
// entry, how many doubles. The answer carries the doubles from offset 1; its length is 1 + 8 n.
struct CalibrationPage {
  int array;  // 0 depth K, 1 depth dist, 2 rgb K, 3 rgb dist, 4 R, 5 t, 6 E, 7 F
  int first;
  int count;
  size_t readLength() const { return 1 + 8 * static_cast<size_t>(count); }
};
constexpr int kCalibrationPages = 15;
CalibrationPage calibrationPage(int page);
// The doubles of a page as the camera sends them: byte 0 the page, then the values LE.
std::vector<uint8_t> calibrationPageBytes(const Calibration& cal, int page);

// Pulse-count table of command 10: entry 0 the count the camera runs with, entries 1..9 the
// counts for depth ranges 0..8.
using PulseCountTable = std::array<uint16_t, 10>;
PulseCountTable DefaultPulseCountTable();

}  // namespace tarnel::virt
