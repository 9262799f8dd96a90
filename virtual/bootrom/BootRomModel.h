// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Model of the RV1108 boot ROM and its USB loader, over an in-memory sector store.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "upgrade/rockchip/RKProtocol.h"
#include "upgrade/rockchip/RKUsbDevice.h"

namespace tarnel::bootrom {

struct BootRomConfig {
  uint16_t vendorId = rk::kRockchipVendorId;
  uint16_t maskRomProductId = 0x110A;
  uint16_t loaderProductId = 0x110A;
  uint16_t maskRomBcdUsb = 0x0200;  // even: boot ROM
  uint16_t loaderBcdUsb = 0x0201;   // odd: loader running
  uint8_t busNumber = 1;
  uint8_t portNumber = 3;
  int interfaceNumber = 0;
  uint8_t bulkOut = 0x02;
  uint8_t bulkIn = 0x81;
  uint32_t sectorCount = 32768;  // 16 MiB of storage
  uint8_t initialByte = 0x5A;    // content of never-erased storage
  uint8_t erasedByte = 0xFF;     // content of erased storage
  uint8_t flashId[rk::kFlashIdSize] = {0x98, 0xF1, 0x80, 0x15, 0x72};
};

// The device side of the upgrade protocol, driven through the transfers of
// the USB seam (BootRomUsbBackend wraps it as an RKUsbDevice).
//
// Boot ROM mode: accepts vendor control transfers 0x40/0x0C, wValue 0,
// wIndex 0x0471/0x0472, of at most 4,096 bytes; an entry ends on a short
// transfer (a lone zero byte after whole chunks is the terminator and not
// data); its last two bytes must be the CRC-16 of the rest, high byte first,
// and its length must follow the pad rule. A good 0x472 entry starts the
// loader: the device reports the loader's odd bcdUSB from then on. The bulk
// pipe answers DEVICE_RESET only.
//
// Loader mode: bulk-only command wrappers (TEST_UNIT_READY, READ_FLASH_ID,
// READ_LBA, WRITE_LBA, ERASE_LBA, DEVICE_RESET) over the sector store.
// After a reset the device is gone (transfers fail with NO_DEVICE) until
// reattach().
//
// Every departure from the protocol is recorded in protocolErrors() and
// answered with a stall or a failed status. Thread-safe.
class BootRomModel {
 public:
  enum class Mode { MaskRom, Loader, Gone };

  struct Download {
    uint16_t index;             // 0x0471 or 0x0472
    std::vector<uint8_t> data;  // as received, pad byte included, CRC removed
  };
  struct Command {
    uint8_t opcode;
    uint8_t subcode;
    uint32_t address;
    uint16_t length;
    uint8_t status;  // the status answered
  };

  explicit BootRomModel(const BootRomConfig& config = BootRomConfig());

  // --- the USB device, as the seam calls it ---
  int getDeviceDescriptor(rk::RKUsbDeviceDescriptor* out);
  int findBulkPipes(rk::RKBulkPipes* out);
  int claimInterface(int iface);
  int releaseInterface(int iface);
  int controlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                      uint8_t* data, uint16_t wLength);
  int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred);
  const BootRomConfig& config() const { return config_; }

  // --- test control ---
  void setMode(Mode mode);
  // The device enumerates again in `mode` (after a reset).
  void reattach(Mode mode) { setMode(mode); }
  // The `occurrence`-th command (1: the next) with `opcode` from now on
  // answers a failed status and changes nothing.
  void failCommand(uint8_t opcode, int occurrence = 1);
  // The last transfer of the next entry with this wIndex stalls.
  void failDownload(uint16_t index);

  // --- inspection ---
  Mode mode() const;
  bool claimed() const;
  std::vector<Download> downloads() const;
  std::vector<Command> commands() const;
  std::vector<std::string> protocolErrors() const;
  int resetCount() const;
  // Bytes of sectors [first, first + count) of the store.
  std::vector<uint8_t> sectors(uint32_t first, uint32_t count) const;
  // Whether any WRITE_LBA or ERASE_LBA touched a sector outside [first, end).
  bool touchedOutside(uint32_t first, uint32_t end) const;

 private:
  enum class Phase { Command, DataOut, DataIn, Status };

  void error(const std::string& what);
  void startCommand(const rk::RKCbw& cbw);
  void execute();
  bool shouldFail(uint8_t opcode);
  void finishEntry(uint16_t index, bool failLast, int* result);

  mutable std::mutex mutex_;
  BootRomConfig config_;
  Mode mode_ = Mode::MaskRom;
  bool claimed_ = false;
  std::vector<uint8_t> store_;
  std::vector<bool> touched_;  // per sector: written or erased

  // Download in progress.
  uint16_t entryIndex_ = 0;
  std::vector<uint8_t> entryStream_;
  bool got471_ = false;
  std::vector<Download> downloads_;
  std::map<uint16_t, bool> failDownload_;

  // Bulk-only state.
  Phase phase_ = Phase::Command;
  rk::RKCbw cbw_;
  std::vector<uint8_t> dataOut_;
  std::vector<uint8_t> dataIn_;
  size_t dataInSent_ = 0;
  uint8_t status_ = 0;
  bool resetPending_ = false;

  std::map<uint8_t, int> failCountdown_;
  std::vector<Command> commands_;
  std::vector<std::string> errors_;
  int resets_ = 0;
};

}  // namespace tarnel::bootrom
