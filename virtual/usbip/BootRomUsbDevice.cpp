// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The processor's boot ROM and its loader as a USB device over the boot-ROM model.
#include "usbip/BootRomUsbDevice.h"

#include <errno.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace tarnel::usbip {
namespace {

// The model answers with libusb error codes; USB/IP carries errno values.
int toErrno(int libusbError) {
  switch (libusbError) {
    case LIBUSB_ERROR_OVERFLOW:
      return -EOVERFLOW;
    case LIBUSB_ERROR_NO_DEVICE:
      return -ENODEV;
    case LIBUSB_ERROR_TIMEOUT:
      return -ETIMEDOUT;
    default:
      return -EPIPE;
  }
}

void le16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

}  // namespace

BootRomUsbDevice::BootRomUsbDevice(bootrom::BootRomModel& model) : model_(model), mode_(model.mode()) {}

void BootRomUsbDevice::reenumerate() {
  mode_ = model_.mode();
  changed_.store(false);
  configuration_ = 0;
}

void BootRomUsbDevice::noteMode() {
  if (model_.mode() != mode_) changed_.store(true);
}

std::vector<uint8_t> BootRomUsbDevice::deviceDescriptor() const {
  rk::RKUsbDeviceDescriptor d;
  model_.getDeviceDescriptor(&d);
  std::vector<uint8_t> b = {18, 0x01};
  le16(b, d.bcdUSB);
  b.insert(b.end(), {0, 0, 0, 64});
  le16(b, d.idVendor);
  le16(b, d.idProduct);
  le16(b, 0x0100);
  b.insert(b.end(), {0, 0, 0, 1});
  return b;
}

std::vector<uint8_t> BootRomUsbDevice::configDescriptor() const {
  const auto& c = model_.config();
  std::vector<uint8_t> b = {9, 0x02, 32, 0, 1, 1, 0, 0x80, 50};
  b.insert(b.end(), {9, 0x04, uint8_t(c.interfaceNumber), 0, 2, 0xFF, 0x06, 0x05, 0});
  b.insert(b.end(), {7, 0x05, c.bulkIn, 0x02, 0x00, 0x02, 0});
  b.insert(b.end(), {7, 0x05, c.bulkOut, 0x02, 0x00, 0x02, 0});
  return b;
}

int BootRomUsbDevice::control(const UsbSetup& s, uint8_t* data) {
  auto answer = [&](const std::vector<uint8_t>& b) {
    size_t n = std::min<size_t>(b.size(), s.wLength);
    std::memcpy(data, b.data(), n);
    return int(n);
  };
  if ((s.bmRequestType & 0x60) == 0x40) {  // vendor: the loader download
    if (changed_.load()) return -EPIPE;    // leaving the bus
    int r = model_.controlTransfer(s.bmRequestType, s.bRequest, s.wValue, s.wIndex, data, s.wLength);
    noteMode();
    return r < 0 ? toErrno(r) : r;
  }
  if ((s.bmRequestType & 0x60) != 0) return -EPIPE;
  switch (s.bRequest) {
    case 6: {  // GET_DESCRIPTOR
      const uint8_t type = uint8_t(s.wValue >> 8);
      if (type == 1) return answer(deviceDescriptor());
      if (type == 2 && (s.wValue & 0xFF) == 0) return answer(configDescriptor());
      return -EPIPE;  // no strings, no BOS, no qualifier
    }
    case 9:  // SET_CONFIGURATION: the host's claim is local to it; the model wants one
      configuration_ = uint8_t(s.wValue);
      if (configuration_ != 0) model_.claimInterface(model_.config().interfaceNumber);
      return 0;
    case 8:
      return answer({configuration_});
    case 0:
      return answer({0, 0});
    case 11:
      return s.wValue == 0 ? 0 : -EPIPE;  // SET_INTERFACE: one setting
    case 10:
      return answer({0});
    case 1:
    case 3:
      return 0;  // CLEAR_FEATURE, SET_FEATURE
    default:
      return -EPIPE;
  }
}

int BootRomUsbDevice::transferOut(uint8_t endpoint, const uint8_t* data, size_t length) {
  if (changed_.load()) return -EPIPE;
  int transferred = 0;
  std::vector<uint8_t> copy(data, data + length);
  int r = model_.bulkTransfer(endpoint, copy.data(), int(length), &transferred);
  noteMode();
  return r < 0 ? toErrno(r) : transferred;
}

int BootRomUsbDevice::transferIn(uint8_t endpoint, uint8_t* data, size_t length,
                                 std::chrono::milliseconds wait) {
  if (changed_.load()) {
    std::this_thread::sleep_for(wait);
    return -EAGAIN;  // the device is about to leave the bus
  }
  int transferred = 0;
  int r = model_.bulkTransfer(endpoint, data, int(length), &transferred);
  noteMode();
  return r < 0 ? toErrno(r) : transferred;
}

}  // namespace tarnel::usbip
