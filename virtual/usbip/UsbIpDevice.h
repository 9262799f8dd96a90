// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// What the USB/IP server asks of a virtual USB device: control requests and endpoint transfers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnel::usbip {

// The 8 setup bytes of a control transfer, decoded (wValue, wIndex, wLength little-endian).
struct UsbSetup {
  uint8_t bmRequestType = 0;
  uint8_t bRequest = 0;
  uint16_t wValue = 0;
  uint16_t wIndex = 0;
  uint16_t wLength = 0;
};

// The 8 setup bytes of `s` as a host sends them.
inline std::vector<uint8_t> setupBytes(const UsbSetup& s) {
  return {s.bmRequestType,    s.bRequest,
          uint8_t(s.wValue),  uint8_t(s.wValue >> 8),
          uint8_t(s.wIndex),  uint8_t(s.wIndex >> 8),
          uint8_t(s.wLength), uint8_t(s.wLength >> 8)};
}

// Called by the server's threads: control() and transferOut() on the socket reader thread,
// transferIn() on one thread per IN endpoint. Results: bytes moved, or a negative errno
// (-EPIPE stalls the endpoint).
class UsbIpDevice {
 public:
  virtual ~UsbIpDevice() = default;

  // Endpoint 0. For a device-to-host request `data` has room for wLength bytes and receives
  // the answer; for host-to-device it holds the wLength bytes sent.
  virtual int control(const UsbSetup& setup, uint8_t* data) = 0;
  // Bulk or interrupt OUT data for `endpoint` (direction bit clear).
  virtual int transferOut(uint8_t endpoint, const uint8_t* data, size_t length) = 0;
  // Bulk or interrupt IN (`endpoint` with 0x80). Waits at most `wait` for data and returns
  // -EAGAIN when none came: the server then keeps the request pending (the device NAKs).
  virtual int transferIn(uint8_t endpoint, uint8_t* data, size_t length, std::chrono::milliseconds wait) = 0;
  // The device left the bus (socket closed): wake and end whatever waits.
  virtual void disconnected() {}
};

}  // namespace tarnel::usbip
