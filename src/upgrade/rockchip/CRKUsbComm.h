// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// USB communication with the processor: boot-ROM downloads and loader commands.
#pragma once

#include <cstdint>

#include "upgrade/rockchip/RKDeviceDesc.h"
#include "upgrade/rockchip/RKUsbDevice.h"

namespace tarnel::rk {

class CRKLog;

// Talks to the described device through its RKUsbDevice (`pUsbHandle`, which
// must stay referenced for the life of this object). Boot ROM: vendor control
// transfers on endpoint 0. Loader: bulk-only command wrappers on the bulk
// pair, whose interface this object claims and releases. Not thread-safe: one
// object per upgrade step, used on that step's thread.
class CRKUsbComm {
 public:
  // `ok` is false without a device, and in loader mode also when no bulk
  // pair exists or its interface cannot be claimed. In boot-ROM mode the bulk
  // pair is optional (the download needs only endpoint 0).
  CRKUsbComm(const STRUCT_RKDEVICE_DESC& dev, CRKLog* log, bool& ok);
  ~CRKUsbComm();
  CRKUsbComm(const CRKUsbComm&) = delete;
  CRKUsbComm& operator=(const CRKUsbComm&) = delete;

  // Loader commands; each returns ERR_SUCCESS or a negative RKResult.
  int RKU_TestDeviceReady();
  // Reads the 5-byte flash id into `id`.
  int RKU_ReadFlashID(uint8_t* id);
  // `count` sectors of 512 bytes at sector `pos`, at most 65,535 per command.
  int RKU_ReadLBA(uint32_t pos, uint32_t count, uint8_t* buf, uint8_t subcode = 0);
  int RKU_WriteLBA(uint32_t pos, uint32_t count, const uint8_t* buf, uint8_t subcode = 0);
  int RKU_EraseLBA(uint32_t pos, uint32_t count);
  // Subcode 0 is a plain reset.
  int RKU_ResetDevice(uint8_t subcode = 0);

  // Boot ROM: sends one boot code entry with wIndex `request` (0x471 or
  // 0x472): data and CRC-16 in 4,096-byte control transfers, with the pad
  // byte and zero terminator rules of the ROM.
  int RKU_DeviceRequest(uint32_t request, const uint8_t* data, uint32_t size);

 private:
  // One command wrapper, its data phase (`data`, `dataLength` bytes, in or
  // out by `dataIn`) and its status wrapper.
  int command(uint8_t opcode, uint8_t subcode, uint8_t cbLength, uint32_t address, uint16_t length,
              uint8_t* data, uint32_t dataLength, bool dataIn, unsigned int statusTimeoutMs,
              bool deviceMayVanish = false);

  RKUsbDevice* dev_;
  CRKLog* log_;
  RKBulkPipes pipes_;
  bool claimed_ = false;
  uint32_t tag_ = 0x52544B00;
};

}  // namespace tarnel::rk
