// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The device side of the USB/IP protocol on one connected socket (vhci_hcd on the other end).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "usbip/UsbIpDevice.h"

namespace tarnel::usbip {

// Wire format (all words big-endian): a 48-byte header of command, seqnum, devid, direction,
// endpoint, then 28 command-specific bytes. CMD_SUBMIT carries transfer flags, buffer length,
// start frame, packet count, interval and the 8 setup bytes, followed by the OUT data;
// RET_SUBMIT carries status, actual length, start frame, packet count, error count and 8 pad
// bytes, followed by the IN data. CMD_UNLINK names the seqnum to cancel; RET_UNLINK carries a
// status.
//
// Threads: run() reads the socket and answers control and OUT requests at once; every IN
// endpoint gets a thread of its own that completes its requests in order as the device has
// data. Answers are written under one lock so that they never interleave.
class UsbIpServer {
 public:
  static constexpr uint32_t kCmdSubmit = 1, kCmdUnlink = 2, kRetSubmit = 3, kRetUnlink = 4;
  static constexpr size_t kHeaderBytes = 48;
  static constexpr uint32_t kDirOut = 0, kDirIn = 1;

  UsbIpServer(int fd, UsbIpDevice& device);
  ~UsbIpServer();
  UsbIpServer(const UsbIpServer&) = delete;
  UsbIpServer& operator=(const UsbIpServer&) = delete;

  // Serves until the peer closes the socket, a protocol error, or stop(). Returns 0 after an
  // orderly end, a negative errno otherwise.
  int run();
  // Shuts the socket down (the kernel sees the device vanish); run() returns. Thread-safe.
  void stop();

  uint64_t submits() const { return submits_.load(); }
  uint64_t unlinks() const { return unlinks_.load(); }
  uint64_t isoPackets() const { return isoPackets_.load(); }  // isochronous packets answered

 private:
  struct Urb {
    uint32_t seqnum;
    uint32_t devid;
    uint8_t endpoint;  // with direction bit
    uint32_t length;
    uint32_t startFrame = 0;
    std::vector<std::pair<uint32_t, uint32_t>> iso;  // isochronous packets: offset, length
  };
  struct InEndpoint {
    std::thread thread;
  };

  int handleSubmit(const uint8_t* hdr);
  int handleUnlink(const uint8_t* hdr);
  // Joins the IN endpoint threads (after stop) and forgets them.
  void joinEndpoints();
  void inLoop(uint8_t endpoint);
  bool sendRetSubmit(const Urb& urb, int status, const uint8_t* data, uint32_t actual,
                     const std::vector<uint32_t>* isoActual = nullptr);
  // One isochronous IN request: each packet takes one payload of the device (none when it has
  // nothing at once). False when nothing came for the first packet: the request stays pending.
  bool completeIso(const Urb& urb, std::vector<uint8_t>* data, std::vector<uint32_t>* actual);
  bool sendRetUnlink(uint32_t seqnum, uint32_t devid, int status);
  bool writeAll(const uint8_t* data, size_t size);

  const int fd_;
  UsbIpDevice& device_;
  std::atomic<bool> stopping_{false};
  std::mutex writeMutex_;

  std::mutex mutex_;  // guards pending_ and endpoints_
  std::condition_variable pendingCv_;
  std::map<uint32_t, Urb> pending_;  // IN requests not yet answered, by seqnum
  std::map<uint8_t, InEndpoint> endpoints_;

  std::atomic<uint64_t> submits_{0}, unlinks_{0}, isoPackets_{0};
};

}  // namespace tarnel::usbip
