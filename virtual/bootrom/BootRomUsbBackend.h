// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The upgrade's USB seam over a BootRomModel, so the flow runs in-process against it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "bootrom/BootRomModel.h"
#include "upgrade/rockchip/RKUsbDevice.h"

namespace tarnel::bootrom {

// Install with rk::setRKUsbBackend(&backend) (and remove before it dies):
// every context it creates hands out devices backed by the one model. It
// counts live contexts and devices so that tests can see everything released.
class BootRomUsbBackend final : public rk::RKUsbBackend {
 public:
  explicit BootRomUsbBackend(BootRomModel& model) : model_(model) {}

  int init(rk::RKUsbContext** ctx, const char* usbfs) override;

  // Failure injection: init returns `err` (< 0) once; the next device
  // look-up finds nothing; the device descriptor read returns `err` once.
  void failInit(int err) { failInit_ = err; }
  void failGetDevice() { failGetDevice_ = true; }
  void failDescriptor(int err) { failDescriptor_ = err; }

  int liveContexts() const { return liveContexts_; }
  int liveDevices() const { return liveDevices_; }
  int contextsCreated() const { return contextsCreated_; }
  std::string lastUsbfs() const;
  // The descriptor the last look-up was given.
  int lastFd() const { return lastFd_; }

  // Used by the context and device objects.
  BootRomModel& model() { return model_; }
  void deviceCreated() { ++liveDevices_; }
  void deviceDestroyed() { --liveDevices_; }
  void contextDestroyed() { --liveContexts_; }
  bool takeGetDeviceFailure() { return failGetDevice_.exchange(false); }
  int takeDescriptorFailure() { return failDescriptor_.exchange(0); }
  void noteFd(int fd) { lastFd_ = fd; }

 private:
  BootRomModel& model_;
  std::atomic<int> failInit_{0};
  std::atomic<bool> failGetDevice_{false};
  std::atomic<int> failDescriptor_{0};
  std::atomic<int> liveContexts_{0};
  std::atomic<int> liveDevices_{0};
  std::atomic<int> contextsCreated_{0};
  std::atomic<int> lastFd_{-1};
  mutable std::mutex mutex_;
  std::string lastUsbfs_;
};

}  // namespace tarnel::bootrom
