// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Attaches a socket as a virtual USB device to the local vhci_hcd controller through sysfs.
#pragma once

#include <string>

namespace tarnel::usbip {

// vhci_hcd takes "<port> <fd> <devid> <speed>" in its attach file: the fd is looked up in the
// writing process, so this process creates the socket pair, hands one end to the kernel and
// keeps the other for the server.
class VhciAttach {
 public:
  static constexpr const char* kSysfs = "/sys/devices/platform/vhci_hcd.0";
  static constexpr int kSpeedHigh = 3;

  VhciAttach() = default;
  ~VhciAttach();
  VhciAttach(const VhciAttach&) = delete;
  VhciAttach& operator=(const VhciAttach&) = delete;

  // port < 0: the first free high-speed port. Returns 0 and sets serverFd(), or a negative
  // errno with error() telling why.
  int attach(int port = -1, int speed = kSpeedHigh);
  // Writes the port to the detach file (the kernel drops the device); harmless when the
  // device is already gone.
  int detach();

  int serverFd() const { return serverFd_; }
  int port() const { return port_; }
  const std::string& error() const { return error_; }

 private:
  int freePort();

  int serverFd_ = -1;
  int port_ = -1;
  bool attached_ = false;
  std::string error_;
};

}  // namespace tarnel::usbip
