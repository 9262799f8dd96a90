// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Inside of a Device: the camera object, its virtual camera, the transport and the streaming slot.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "tarnel/Device.hpp"

namespace tarnel {

class UVCPreview;

// Application threads; one mutex serialises every operation on the camera
// object. The pipeline's watchdog thread only calls probeLost and markLost.
struct Device::Impl {
  Impl() = default;
  ~Impl();

  // Takes the process's camera slot: Busy while a virtual camera is open, or,
  // for a virtual one, while any camera is. Given back when the Impl is gone.
  void claimProcess(bool isVirtual);

  // Opens `name` (Device::open); throws Error.
  void open(const std::string& name, const VirtualOptions& virtualOptions);
  // The three kinds of name open takes, each connecting the camera object.
  void openVirtual(const std::string& name, const VirtualOptions& virtualOptions);
  void openVideoNode(const std::string& node, const std::vector<DeviceInfo>& cameras);
  void openUsbPath(const std::string& name, int bus, int addr, const std::vector<DeviceInfo>& cameras);

  UVCPreview& engine();  // the engine of the connected camera
  // Applies one setting (validated); throws Error.
  void applyWorkMode(WorkMode mode);
  void applyDepthRange(Range range);
  void applyColourResolution(Resolution resolution);
  void applyMirror(Mirror mirror);
  void applyMapping(Mapping mapping);
  StreamConfig currentConfig();

  // The pipeline's part, under `mutex`: claims the stream for `owner`
  // (Busy, DeviceLost), starts it, gives it back.
  void claimStream(const void* owner);
  void releaseStream(const void* owner);
  void startStream(const StreamConfig& config);
  void stopStream();

  // Watchdog thread: true with the reason when the camera is gone (the
  // transport answers "no such device"). Only reads the descriptors.
  bool probeLost(std::string* why);
  void markLost(const std::string& why);

  std::mutex mutex;
  // The process's camera slot, given back last (after the virtual camera is gone).
  struct ProcessSlot {
    int kind = 0;  // 1: the virtual camera's, 2: a real camera's
    ~ProcessSlot();
  } slot;
  // Declared before the camera so that it is destroyed after it: the camera's
  // release and its UVC context's end still call into the virtual camera.
  std::unique_ptr<virt::ScopedVirtualCamera> virtualCamera;
  UVCCamera camera;
  int usbFd = -1;  // the descriptor of the USB device we opened (USB mode)
  DeviceInfo info;
  Transport transport = Transport::V4l2;
  bool connected = false;
  bool startedOnce = false;  // a stream was started (information and calibration were read)
  bool startFailed = false;  // the first start failed: the engine cannot stream any more
  std::optional<Resolution> requestedResolution;
  const void* streamOwner = nullptr;
  std::atomic<bool> lost{false};
  std::string lostWhy;  // guarded by mutex
};

}  // namespace tarnel
