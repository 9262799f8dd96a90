// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device description the upgrade classes work on, and their result codes.
#pragma once

#include <cstdint>

namespace tarnel::rk {

class RKUsbDevice;

// USB mode of the processor, as bits so that a set of allowed modes is a mask.
enum ENUM_RKUSB_TYPE : uint32_t {
  RKUSB_NONE = 0x00,
  RKUSB_MASKROM = 0x01,  // boot ROM: even bcdUSB
  RKUSB_LOADER = 0x02,   // USB loader running: odd bcdUSB
};

// Chip the loader is built for: the loader file's supported-chip value.
using ENUM_RKDEVICE_TYPE = uint32_t;

struct STRUCT_RKDEVICE_DESC {
  uint16_t usVid = 0;
  uint16_t usPid = 0;
  uint16_t usbcdUsb = 0;
  uint32_t uiLocationID = 0;  // bus number * 256 + port number
  uint32_t emUsbType = RKUSB_NONE;
  ENUM_RKDEVICE_TYPE emDeviceType = 0;
  RKUsbDevice* pUsbHandle = nullptr;  // referenced by whoever filled the record
};

// Results of the communication and device objects: 0 success, negative failure.
enum RKResult : int {
  ERR_SUCCESS = 0,
  ERR_DEVICE_READ_FAILED = -1,
  ERR_DEVICE_WRITE_FAILED = -2,
  ERR_DEVICE_UNREADY = -3,
  ERR_CMD_NOTMATCH = -4,
  ERR_CSW_FAILED = -5,  // the device answered with a non-zero status
  ERR_INVALID_ARGUMENT = -6,
  ERR_FAILED = -7,
};

}  // namespace tarnel::rk
