// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Boot-ROM control transfers and bulk-only loader commands.
#include "upgrade/rockchip/CRKUsbComm.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <vector>

#include "upgrade/rockchip/CRKLog.h"
#include "upgrade/rockchip/RKProtocol.h"

namespace tarnel::rk {
namespace {

// Carries the two conversations the upgrade has with the processor over one RKUsbDevice. Loader
// commands check their arguments where they take any and hand an opcode, a sector address and a
// buffer to command(), which runs the wrapper, data and status phases in that order on the claimed
// bulk pair. Boot code takes the other path, RKU_DeviceRequest(), which cuts a framed stream into
// control transfers on endpoint 0 and needs no claimed interface. The constructor settles whether
// the bulk path is usable, and claimed_ keeps that answer for command() and the destructor.
constexpr unsigned int kControlTimeoutMs = 5000;
constexpr unsigned int kWrapperTimeoutMs = 5000;
constexpr unsigned int kDataTimeoutMs = 20000;
constexpr unsigned int kEraseTimeoutMs = 60000;  // erasing 32,768 sectors of NAND takes a while
// The sector count travels in a 16-bit wrapper field, so a larger value would be cut by the casts
// below: 65,536 would go out as 0. At the limit the data phase is 65,535 * 512 = 33,553,920 bytes,
// which still fits the int length of a bulk transfer.
constexpr uint32_t kMaxSectorsPerCommand = 0xFFFF;

}  // namespace

CRKUsbComm::CRKUsbComm(const STRUCT_RKDEVICE_DESC& dev, CRKLog* log, bool& ok)
    : dev_(dev.pUsbHandle), log_(log) {
  ok = false;
  if (!dev_) return;
  const bool loader = dev.emUsbType == RKUSB_LOADER;
  int r = dev_->findBulkPipes(&pipes_);
  if (r < 0) {
    if (log_ && loader) log_->Record("Error: no bulk endpoints on the loader, err=%d", r);
    // Boot-ROM mode goes on without a bulk pair. claimed_ then stays false, so loader commands
    // return ERR_DEVICE_UNREADY while RKU_DeviceRequest() still works.
    ok = !loader;
    return;
  }
  r = dev_->claimInterface(pipes_.interfaceNumber);
  if (r < 0) {
    if (log_) log_->Record("Error: claim interface %d failed, err=%d", pipes_.interfaceNumber, r);
    return;
  }
  claimed_ = true;
  ok = true;
}

CRKUsbComm::~CRKUsbComm() {
  // claimed_ implies a non-null dev_. The device must still be referenced at this point, because
  // the release goes through it.
  if (claimed_) dev_->releaseInterface(pipes_.interfaceNumber);
}

int CRKUsbComm::command(uint8_t opcode, uint8_t subcode, uint8_t cbLength, uint32_t address, uint16_t length,
                        uint8_t* data, uint32_t dataLength, bool dataIn, unsigned int statusTimeoutMs,
                        bool deviceMayVanish) {
  if (!claimed_) return ERR_DEVICE_UNREADY;
  RKCbw cbw;
  cbw.tag = ++tag_;
  cbw.dataLength = dataLength;
  cbw.flags = dataIn ? kCbwDataIn : kCbwDataOut;
  cbw.cbLength = cbLength;
  cbw.opcode = opcode;
  cbw.subcode = subcode;
  cbw.address = address;
  cbw.length = length;
  uint8_t wire[kCbwSize];
  packCbw(cbw, wire);
  int moved = 0;
  int r = dev_->bulkTransfer(pipes_.bulkOut, wire, kCbwSize, &moved, kWrapperTimeoutMs);
  if (r < 0 || moved != static_cast<int>(kCbwSize)) {
    if (log_) log_->Record("Error: command 0x%02x: wrapper not sent, err=%d", opcode, r);
    return ERR_DEVICE_WRITE_FAILED;
  }
  if (dataLength > 0) {
    moved = 0;
    r = dev_->bulkTransfer(dataIn ? pipes_.bulkIn : pipes_.bulkOut, data, static_cast<int>(dataLength),
                           &moved, kDataTimeoutMs);
    if (r < 0 || moved != static_cast<int>(dataLength)) {
      if (log_)
        log_->Record("Error: command 0x%02x: data phase moved %d of %u, err=%d", opcode, moved, dataLength,
                     r);
      return dataIn ? ERR_DEVICE_READ_FAILED : ERR_DEVICE_WRITE_FAILED;
    }
  }
  uint8_t status[kCswSize];
  moved = 0;
  r = dev_->bulkTransfer(pipes_.bulkIn, status, kCswSize, &moved, statusTimeoutMs);
  // A device that resets at once may drop off the bus before its status.
  if (deviceMayVanish && r == LIBUSB_ERROR_NO_DEVICE) return ERR_SUCCESS;
  RKCsw csw;
  if (r < 0 || !unpackCsw(status, static_cast<size_t>(moved), &csw)) {
    if (log_) log_->Record("Error: command 0x%02x: no status, err=%d", opcode, r);
    return ERR_DEVICE_READ_FAILED;
  }
  if (csw.tag != cbw.tag) return ERR_CMD_NOTMATCH;
  return csw.status == 0 ? ERR_SUCCESS : ERR_CSW_FAILED;
}

int CRKUsbComm::RKU_TestDeviceReady() {
  return command(TEST_UNIT_READY, 0, 6, 0, 0, nullptr, 0, false, kWrapperTimeoutMs);
}

int CRKUsbComm::RKU_ReadFlashID(uint8_t* id) {
  if (!id) return ERR_INVALID_ARGUMENT;
  return command(READ_FLASH_ID, 0, 6, 0, 0, id, kFlashIdSize, true, kWrapperTimeoutMs);
}

int CRKUsbComm::RKU_ReadLBA(uint32_t pos, uint32_t count, uint8_t* buf, uint8_t subcode) {
  if (!buf || count == 0 || count > kMaxSectorsPerCommand) return ERR_INVALID_ARGUMENT;
  return command(READ_LBA, subcode, 10, pos, static_cast<uint16_t>(count), buf, count * kSectorSize, true,
                 kDataTimeoutMs);
}

int CRKUsbComm::RKU_WriteLBA(uint32_t pos, uint32_t count, const uint8_t* buf, uint8_t subcode) {
  if (!buf || count == 0 || count > kMaxSectorsPerCommand) return ERR_INVALID_ARGUMENT;
  // The transfer call takes a mutable buffer; an OUT transfer does not write it.
  return command(WRITE_LBA, subcode, 10, pos, static_cast<uint16_t>(count), const_cast<uint8_t*>(buf),
                 count * kSectorSize, false, kDataTimeoutMs);
}

int CRKUsbComm::RKU_EraseLBA(uint32_t pos, uint32_t count) {
  if (count == 0 || count > kMaxSectorsPerCommand) return ERR_INVALID_ARGUMENT;
  return command(ERASE_LBA, 0, 10, pos, static_cast<uint16_t>(count), nullptr, 0, false, kEraseTimeoutMs);
}

int CRKUsbComm::RKU_ResetDevice(uint8_t subcode) {
  // The last argument turns a device that is gone when the status is read into success. A device
  // already gone when the wrapper is sent is still reported as a write failure.
  return command(DEVICE_RESET, subcode, 6, 0, 0, nullptr, 0, false, kWrapperTimeoutMs, true);
}

int CRKUsbComm::RKU_DeviceRequest(uint32_t request, const uint8_t* data, uint32_t size) {
  if (!dev_ || (request != kDownloadIndex471 && request != kDownloadIndex472) || (!data && size > 0))
    return ERR_INVALID_ARGUMENT;
  std::vector<uint8_t> stream = downloadStream(data, size);
  for (size_t off = 0; off < stream.size(); off += kDownloadChunk) {
    const size_t n = std::min(kDownloadChunk, stream.size() - off);
    const int r = dev_->controlTransfer(kDownloadRequestType, kDownloadRequest, kDownloadValue,
                                        static_cast<uint16_t>(request), stream.data() + off,
                                        static_cast<uint16_t>(n), kControlTimeoutMs);
    if (r != static_cast<int>(n)) {
      if (log_)
        log_->Record("Error: boot code 0x%x: control transfer at %zu failed, err=%d", request, off, r);
      return ERR_DEVICE_WRITE_FAILED;
    }
  }
  if (needsZeroTerminator(size)) {
    uint8_t zero = 0;
    const int r = dev_->controlTransfer(kDownloadRequestType, kDownloadRequest, kDownloadValue,
                                        static_cast<uint16_t>(request), &zero, 1, kControlTimeoutMs);
    if (r != 1) {
      if (log_) log_->Record("Error: boot code 0x%x: terminator failed, err=%d", request, r);
      return ERR_DEVICE_WRITE_FAILED;
    }
  }
  return ERR_SUCCESS;
}

}  // namespace tarnel::rk
