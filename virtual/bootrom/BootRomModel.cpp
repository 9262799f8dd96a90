// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Boot-ROM download checks and the loader's bulk-only commands over a sector store.
#include "bootrom/BootRomModel.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>

namespace tarnel::bootrom {

using namespace rk;

// Plays the USB side of a processor's boot ROM and of the loader that follows it, entirely in
// memory. Control transfers collect a download entry until finishEntry checks its CRC, and an
// accepted 0x472 entry switches to loader mode. Bulk transfers run through command, optional data
// and status phases: startCommand validates the wrapper and execute works on the sector store. The
// transfer and inspection calls take one non-recursive mutex, and the helpers rely on it being
// held already. Protocol breaches are also collected as texts for a test to read.
BootRomModel::BootRomModel(const BootRomConfig& config)
    : config_(config),
      store_(size_t(config.sectorCount) * kSectorSize, config.initialByte),
      touched_(config.sectorCount, false) {}

void BootRomModel::error(const std::string& what) { errors_.push_back(what); }

int BootRomModel::getDeviceDescriptor(RKUsbDeviceDescriptor* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool loader = mode_ == Mode::Loader;
  out->idVendor = config_.vendorId;
  out->idProduct = loader ? config_.loaderProductId : config_.maskRomProductId;
  out->bcdUSB = loader ? config_.loaderBcdUsb : config_.maskRomBcdUsb;
  return 0;
}

int BootRomModel::findBulkPipes(RKBulkPipes* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == Mode::Gone) return LIBUSB_ERROR_NO_DEVICE;
  out->interfaceNumber = config_.interfaceNumber;
  out->bulkOut = config_.bulkOut;
  out->bulkIn = config_.bulkIn;
  return 0;
}

int BootRomModel::claimInterface(int iface) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == Mode::Gone) return LIBUSB_ERROR_NO_DEVICE;
  if (iface != config_.interfaceNumber) return LIBUSB_ERROR_NOT_FOUND;
  if (claimed_) return LIBUSB_ERROR_BUSY;
  claimed_ = true;
  return 0;
}

int BootRomModel::releaseInterface(int iface) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once a reset has completed, the claim is already gone and a release reports NOT_FOUND.
  if (iface != config_.interfaceNumber || !claimed_) return LIBUSB_ERROR_NOT_FOUND;
  claimed_ = false;
  return 0;
}

// ---- boot ROM: control transfers ------------------------------------------

void BootRomModel::finishEntry(uint16_t index, bool failLast, int* result) {
  std::vector<uint8_t> stream;
  // Takes the collected bytes and leaves the member empty, so the next entry starts afresh
  // whichever way this one ends.
  stream.swap(entryStream_);
  entryIndex_ = 0;
  // An injected failure comes before the checks: it adds no protocol error, records no download
  // and leaves the mode unchanged.
  if (failLast) {
    *result = LIBUSB_ERROR_PIPE;
    return;
  }
  if (stream.size() < 2) {
    error("download entry shorter than its CRC");
    *result = LIBUSB_ERROR_PIPE;
    return;
  }
  // Data of 4,095 mod 4,096 bytes must have been padded by one byte: its
  // unpadded stream ends in a one-byte chunk the ROM takes for a terminator.
  if (stream.size() % kDownloadChunk == 1) {
    error("download entry of 4095 mod 4096 data bytes without its pad byte");
    *result = LIBUSB_ERROR_PIPE;
    return;
  }
  const size_t n = stream.size() - 2;
  // The CRC follows the data with its high byte first and covers all bytes before it, a pad byte
  // included.
  const uint16_t want = static_cast<uint16_t>((stream[n] << 8) | stream[n + 1]);
  if (crc16Ccitt(stream.data(), n) != want) {
    error("download entry CRC-16 mismatch");
    *result = LIBUSB_ERROR_PIPE;
    return;
  }
  stream.resize(n);
  downloads_.push_back(Download{index, std::move(stream)});
  if (index == kDownloadIndex471) {
    got471_ = true;
  } else {
    // The wrong order is only noted: the loader starts all the same, and the transfer succeeds.
    if (!got471_) error("USB loader (0x472) sent before any 0x471 entry");
    mode_ = Mode::Loader;  // the loader runs and the device answers as the loader
    got471_ = false;
  }
}

int BootRomModel::controlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                  uint8_t* data, uint16_t wLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == Mode::Gone) return LIBUSB_ERROR_NO_DEVICE;
  if (mode_ != Mode::MaskRom) {
    error("control download while the loader runs");
    return LIBUSB_ERROR_PIPE;
  }
  if (bmRequestType != kDownloadRequestType || bRequest != kDownloadRequest || wValue != kDownloadValue ||
      (wIndex != kDownloadIndex471 && wIndex != kDownloadIndex472)) {
    error("unexpected control request");
    return LIBUSB_ERROR_PIPE;
  }
  if (wLength > kDownloadChunk || (wLength > 0 && !data)) {
    error("control transfer longer than 4096 bytes");
    return LIBUSB_ERROR_PIPE;
  }
  if (!entryStream_.empty() && wIndex != entryIndex_) {
    error("download entries interleaved");
    entryStream_.clear();
  }
  entryIndex_ = wIndex;
  auto fail = failDownload_.find(wIndex);
  int result = wLength;
  if (wLength == kDownloadChunk) {
    entryStream_.insert(entryStream_.end(), data, data + wLength);
    return result;
  }
  const bool failLast = fail != failDownload_.end() && fail->second;
  if (failLast) failDownload_.erase(fail);
  // A lone zero byte after whole chunks ends the entry and is not data.
  const bool terminator =
      wLength == 1 && data[0] == 0 && !entryStream_.empty() && entryStream_.size() % kDownloadChunk == 0;
  if (!terminator) entryStream_.insert(entryStream_.end(), data, data + wLength);
  finishEntry(wIndex, failLast, &result);
  return result;
}

// ---- loader: bulk-only commands -------------------------------------------

bool BootRomModel::shouldFail(uint8_t opcode) {
  auto it = failCountdown_.find(opcode);
  if (it == failCountdown_.end()) return false;
  // A countdown of 3 lets two commands with this opcode pass and fails the third. The entry is
  // then erased and later ones run normally.
  if (--it->second > 0) return false;
  failCountdown_.erase(it);
  return true;
}

// Clears what the previous command left, checks the wrapper and chooses the next phase. A wrapper
// refused here goes straight to the status phase, so it never reaches execute and does not appear
// in the command log.
void BootRomModel::startCommand(const RKCbw& cbw) {
  cbw_ = cbw;
  dataOut_.clear();
  dataIn_.clear();
  dataInSent_ = 0;
  status_ = 0;
  const uint8_t op = cbw.opcode;
  const bool lba = op == READ_LBA || op == WRITE_LBA || op == ERASE_LBA;
  uint32_t wantLength = 0;
  uint8_t wantFlags = kCbwDataOut;
  if (op == WRITE_LBA) {
    wantLength = uint32_t(cbw.length) * kSectorSize;
  } else if (op == READ_LBA) {
    wantLength = uint32_t(cbw.length) * kSectorSize;
    wantFlags = kCbwDataIn;
  } else if (op == READ_FLASH_ID) {
    wantLength = kFlashIdSize;
    wantFlags = kCbwDataIn;
  } else if (op != TEST_UNIT_READY && op != DEVICE_RESET && op != ERASE_LBA) {
    error("unknown operation code");
    status_ = 1;
    phase_ = Phase::Status;
    return;
  }
  // The sector commands carry a 10-byte command block, the others 6 bytes. The direction flag
  // matters only when data is to follow.
  if (cbw.lun != 0 || cbw.cbLength != (lba ? 10 : 6) || cbw.dataLength != wantLength ||
      (wantLength > 0 && cbw.flags != wantFlags)) {
    error("command wrapper fields do not match its command");
    status_ = 1;
    phase_ = Phase::Status;
    return;
  }
  // A write has to wait for its data, and bulkTransfer executes it once the last byte is in.
  // Without data it executes now and is refused there for its zero length.
  if (op == WRITE_LBA) {
    phase_ = wantLength ? Phase::DataOut : Phase::Status;
    if (!wantLength) execute();
    return;
  }
  execute();
}

// Carries out the command in `cbw_` once any outgoing data is complete. An injected failure is
// tested first, then the mode, then the sector range; whatever the outcome, the command is logged
// with its status and the next phase is set.
void BootRomModel::execute() {
  const RKCbw& c = cbw_;
  const bool loader = mode_ == Mode::Loader;
  uint8_t status = 0;
  // Added in 64 bits so that the sum cannot wrap: address 0xFFFFFFFF with length 2 gives
  // 0x100000001 and fails the range check, where 32 bits would give 1 and pass.
  const uint64_t end = uint64_t(c.address) + c.length;
  if (shouldFail(c.opcode)) {
    status = 1;
  } else if (!loader && c.opcode != DEVICE_RESET) {
    status = 1;  // the ROM serves only a reset over the bulk pipe
  } else {
    switch (c.opcode) {
      case TEST_UNIT_READY:
        break;
      case READ_FLASH_ID:
        dataIn_.assign(config_.flashId, config_.flashId + kFlashIdSize);
        break;
      case READ_LBA:
        // `end` is exclusive, so a read may reach the last sector. A read of zero sectors is
        // accepted and goes on to status without data, while write and erase refuse that length.
        if (end > config_.sectorCount) {
          status = 1;
          break;
        }
        dataIn_.assign(store_.begin() + size_t(c.address) * kSectorSize,
                       store_.begin() + size_t(end) * kSectorSize);
        break;
      case WRITE_LBA:
        if (c.length == 0 || end > config_.sectorCount) {
          status = 1;
          break;
        }
        // The data fits the range exactly, because startCommand tied the announced length to the
        // sector count and execute runs only when all of it has arrived.
        std::copy(dataOut_.begin(), dataOut_.end(), store_.begin() + size_t(c.address) * kSectorSize);
        for (uint64_t s = c.address; s < end; ++s) touched_[s] = true;
        break;
      case ERASE_LBA:
        if (c.length == 0 || end > config_.sectorCount) {
          status = 1;
          break;
        }
        std::fill(store_.begin() + size_t(c.address) * kSectorSize,
                  store_.begin() + size_t(end) * kSectorSize, config_.erasedByte);
        for (uint64_t s = c.address; s < end; ++s) touched_[s] = true;
        break;
      case DEVICE_RESET:
        ++resets_;
        // The device stays present until the host has read the status of this command.
        resetPending_ = true;
        break;
    }
  }
  if (status != 0 && (c.opcode == READ_LBA || c.opcode == READ_FLASH_ID))
    dataIn_.assign(c.dataLength, 0);  // the data phase still runs; the status tells
  status_ = status;
  commands_.push_back(Command{c.opcode, c.subcode, c.address, c.length, status});
  phase_ = dataIn_.empty() ? Phase::Status : Phase::DataIn;
}

// Drives the phases for both directions. Which endpoint may be used depends on `phase_`; a
// transfer the phase does not allow is recorded as an error and leaves the phase as it was, so the
// host can still carry on with the right one.
int BootRomModel::bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  *transferred = 0;
  if (mode_ == Mode::Gone) return LIBUSB_ERROR_NO_DEVICE;
  if (!claimed_) {
    error("bulk transfer on an unclaimed interface");
    return LIBUSB_ERROR_IO;
  }
  if (length < 0 || (length > 0 && !data)) return LIBUSB_ERROR_INVALID_PARAM;
  const size_t len = static_cast<size_t>(length);
  if (endpoint == config_.bulkOut) {
    if (phase_ == Phase::Command) {
      RKCbw cbw;
      if (!unpackCbw(data, len, &cbw)) {
        error("bad command wrapper");
        return LIBUSB_ERROR_PIPE;
      }
      *transferred = length;
      startCommand(cbw);
      return 0;
    }
    if (phase_ == Phase::DataOut) {
      // Data may come in several transfers, and each may bring at most what is still missing. A
      // transfer that is too long is refused whole, without storing a part of it.
      const size_t want = cbw_.dataLength - dataOut_.size();
      if (len > want) {
        error("more data than the command announced");
        return LIBUSB_ERROR_OVERFLOW;
      }
      dataOut_.insert(dataOut_.end(), data, data + len);
      *transferred = length;
      if (dataOut_.size() == cbw_.dataLength) execute();
      return 0;
    }
    error("bulk OUT while the device has data or status to send");
    return LIBUSB_ERROR_PIPE;
  }
  if (endpoint == config_.bulkIn) {
    if (phase_ == Phase::DataIn) {
      // The host may fetch the data in pieces; `dataInSent_` remembers the position, and status
      // follows only after the last byte.
      const size_t n = std::min(len, dataIn_.size() - dataInSent_);
      std::memcpy(data, dataIn_.data() + dataInSent_, n);
      dataInSent_ += n;
      *transferred = static_cast<int>(n);
      if (dataInSent_ == dataIn_.size()) phase_ = Phase::Status;
      return 0;
    }
    if (phase_ == Phase::Status) {
      if (len < kCswSize) {
        error("status read shorter than 13 bytes");
        return LIBUSB_ERROR_OVERFLOW;
      }
      RKCsw csw;
      // Returning the command's own tag lets the host match this status to its request.
      csw.tag = cbw_.tag;
      csw.residue = 0;
      csw.status = status_;
      packCsw(csw, data);
      *transferred = static_cast<int>(kCswSize);
      phase_ = Phase::Command;
      // Only now does the reset take effect: the device is gone and the claim with it, so later
      // bulk transfers return NO_DEVICE until setMode brings it back.
      if (resetPending_) {
        resetPending_ = false;
        mode_ = Mode::Gone;
        claimed_ = false;
      }
      return 0;
    }
    error("bulk IN while the device waits for a command");
    return LIBUSB_ERROR_PIPE;
  }
  error("transfer on an unknown endpoint");
  return LIBUSB_ERROR_PIPE;
}

// ---- test control and inspection ------------------------------------------

void BootRomModel::setMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
  // Drops any half-finished command or download, but keeps the sectors, the logs, the claim and
  // the armed failures.
  phase_ = Phase::Command;
  entryStream_.clear();
  got471_ = false;
  resetPending_ = false;
}

void BootRomModel::failCommand(uint8_t opcode, int occurrence) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts from this call on, and 0 or less means the very next command. Arming the same opcode
  // again replaces the earlier countdown.
  failCountdown_[opcode] = std::max(occurrence, 1);
}

void BootRomModel::failDownload(uint16_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  failDownload_[index] = true;
}

BootRomModel::Mode BootRomModel::mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

bool BootRomModel::claimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_;
}

std::vector<BootRomModel::Download> BootRomModel::downloads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return downloads_;
}

std::vector<BootRomModel::Command> BootRomModel::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> BootRomModel::protocolErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

int BootRomModel::resetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

std::vector<uint8_t> BootRomModel::sectors(uint32_t first, uint32_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clips the range to the store: with 100 sectors, first 98 and count 8 return two sectors. A
  // start at or beyond the end returns nothing.
  const uint64_t end = std::min<uint64_t>(uint64_t(first) + count, config_.sectorCount);
  if (first >= end) return {};
  return std::vector<uint8_t>(store_.begin() + size_t(first) * kSectorSize,
                              store_.begin() + size_t(end) * kSectorSize);
}

// `end` is exclusive. Sectors count as touched after a successful write or erase, even if their
// bytes did not change; refused commands leave no mark.
bool BootRomModel::touchedOutside(uint32_t first, uint32_t end) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t s = 0; s < config_.sectorCount; ++s)
    if (touched_[s] && (s < first || s >= end)) return true;
  return false;
}

}  // namespace tarnel::bootrom
