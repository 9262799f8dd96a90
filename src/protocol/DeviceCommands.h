// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Command identifiers and fixed payload bytes of the camera's device command protocol.
#pragma once

#include <cstdint>

namespace tarnel::protocol {

// The control channel's extension unit, and the bytes of its control block
// and of a HID report (both ways).
constexpr uint8_t kExtensionUnit = 4;
constexpr int kControlBlockBytes = 64;
constexpr int kHidReportBytes = 64;

// Identifier = control selector on extension unit 4 and byte 1 of a HID report.
// Multi-byte payload integers are little-endian.
constexpr int kCmdBgThreshold = 2;     // control SET: 1, u16 threshold x 10
constexpr int kCmdSelect = 3;          // control SET: range group or 0, calibration page, 0
constexpr int kCmdGmmGain = 5;         // HID SET: 1, u16 gain
constexpr int kCmdMeasuringRange = 6;  // control GET: 19-byte MeasuringRange
constexpr int kCmdDataType = 7;        // HID SET: device data-type code
constexpr int kCmdDepthRange = 9;      // HID SET: range, 0
constexpr int kCmdPulseCount = 10;     // HID SET: u16 count, 0, range, 0; control GET: PulseCountGet
constexpr int kCmdLdStatus = 11;       // control SET: status, five zeros
constexpr int kCmdCalibration = 16;    // control GET: page chosen by kCmdSelect
constexpr int kCmdSystem = 18;         // control: 8 restart; GET then SET with byte 0 = 16: boot mode
constexpr int kCmdDeviceInfo = 19;     // control SET item, then GET: item, zero-terminated text
constexpr int kCmdColourSensor = 21;   // HID SET: group, item, arguments
constexpr int kCmdWorkMode = 23;       // HID SET: 1, work mode

// Command 5: byte 0 of the payload, before the gain.
constexpr uint8_t kGmmGainItem = 1;

// Command 21: bytes 0 and 1 of the payload (group, item).
constexpr uint8_t kColourFormat[2] = {2, 1};        // u16 width, u16 height, 30, 2
constexpr uint8_t kColourWeightMatrix[2] = {3, 1};  // matrix bytes
constexpr uint8_t kColourAutoExposure[2] = {3, 2};  // 0 enabled, 1 disabled
constexpr uint8_t kColourExposure[2] = {3, 3};      // float exposure at 2, float gain at 6
constexpr uint8_t kColourFlip[2] = {3, 4};          // 1 enabled, 0 disabled
constexpr uint8_t kColourMirror[2] = {3, 5};        // 1 enabled, 0 disabled
// The camera's own constants after width and height of the colour format.
constexpr uint8_t kColourFormatTail[2] = {30, 2};

// A weight matrix must fit one HID report with its two leading bytes (61 - 2).
constexpr int kMaxWeightMatrixBytes = 59;

// System command (18) byte 0.
constexpr uint8_t kSystemRestart = 8;
constexpr uint8_t kSystemBootMode = 16;

// Device information items (command 19).
constexpr uint8_t kInfoPcba = 17;
constexpr uint8_t kInfoSerialNumber = 18;
constexpr uint8_t kInfoFirmwareVersion = 19;
constexpr uint8_t kInfoHardwareVersion = 20;
constexpr uint8_t kInfoFlashType = 21;

}  // namespace tarnel::protocol
