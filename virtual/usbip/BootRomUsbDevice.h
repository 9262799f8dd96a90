// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The processor's boot ROM and its loader as a USB device over the boot-ROM model.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "bootrom/BootRomModel.h"
#include "usbip/UsbIpDevice.h"

namespace tarnel::usbip {

// One vendor interface (class 0xFF) with a bulk pair. The device descriptor follows the
// model's mode: an even bcdUSB in mask-ROM mode, odd once the loader runs. The model takes
// the loader download over vendor control transfers (0x40/0x0C) and the loader's commands
// over the bulk pair. A change of mode sets modeChanged(): the owner then drops the device
// off the bus and, unless the model is gone (reset), attaches it again, so the host sees
// the re-enumeration of a real device.
class BootRomUsbDevice : public UsbIpDevice {
 public:
  explicit BootRomUsbDevice(bootrom::BootRomModel& model);

  int control(const UsbSetup& setup, uint8_t* data) override;
  int transferOut(uint8_t endpoint, const uint8_t* data, size_t length) override;
  int transferIn(uint8_t endpoint, uint8_t* data, size_t length, std::chrono::milliseconds wait) override;

  bool modeChanged() const { return changed_.load(); }
  // Starts a new enumeration: descriptors of the model's current mode.
  void reenumerate();
  bootrom::BootRomModel::Mode mode() const { return model_.mode(); }

 private:
  void noteMode();
  std::vector<uint8_t> deviceDescriptor() const;
  std::vector<uint8_t> configDescriptor() const;

  bootrom::BootRomModel& model_;
  bootrom::BootRomModel::Mode mode_;
  std::atomic<bool> changed_{false};
  uint8_t configuration_ = 0;
};

}  // namespace tarnel::usbip
