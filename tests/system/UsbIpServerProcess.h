// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests: runs the USB/IP device server as a child process and finds its device nodes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnel::systest {

// One line of the server's command journal.
struct JournalEntry {
  char channel = 0;  // 'C' control (extension unit 4), 'H' HID report
  unsigned dir = 0;  // 0x01 SET, 0x81 GET
  unsigned id = 0;
  int result = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> reply;
};

// The server runs as a separate process (a process that holds the video node open must not
// serve its own device). stop() sends SIGTERM: the server detaches the device and ends.
class UsbIpServerProcess {
 public:
  UsbIpServerProcess();
  ~UsbIpServerProcess();
  UsbIpServerProcess(const UsbIpServerProcess&) = delete;
  UsbIpServerProcess& operator=(const UsbIpServerProcess&) = delete;

  // True when this machine has a vhci_hcd controller (the system tests run in a guest).
  static bool available();
  // Starts the server with extra arguments and waits until it is attached. False on failure
  // (error() says why).
  bool start(const std::vector<std::string>& extraArgs = {});
  // Waits until a node of the camera appears: "video" (the capture node, by modalias),
  // "hidraw" (by HIDIOCGRAWINFO ids) or "usb" (/dev/bus/usb/BBB/DDD of the camera).
  // Returns the path or an empty string after `timeout`.
  std::string waitNode(const std::string& kind, std::chrono::seconds timeout = std::chrono::seconds(20));
  // Waits until a USB device with this vendor id appears whose bcdUSB low bit is `odd`
  // (0 or 1; -1: any) and returns its /dev/bus/usb path (usbBus(), usbAddress() set).
  std::string waitUsbDevice(uint16_t vendor, int odd,
                            std::chrono::seconds timeout = std::chrono::seconds(20));
  // Stops the server (SIGTERM) and returns its exit status (-1 if it had to be killed).
  int stop();
  bool running();

  std::vector<JournalEntry> journal() const;
  std::map<std::string, std::string> state() const;
  std::string journalText() const;
  // The server's working directory (journal, state, dumps); removed with this object.
  std::string dir() const;
  const std::string& error() const { return error_; }
  int usbBus() const { return bus_; }
  int usbAddress() const { return address_; }

 private:
  // Takes the USB device of sysfs directory `base` as the camera: its bus
  // and address, and its usbfs node in found; whether that node exists.
  bool takeUsbDevice(const std::string& base, std::string* found);

  pid_t pid_ = -1;
  std::string dir_;
  std::string error_;
  int bus_ = 0, address_ = 0;
};

// Polls cond for at most `timeout` (a bound for a broken system, not a timing check).
bool eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tarnel::systest
