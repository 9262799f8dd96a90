// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test fixture: a camera object and its engine on a fresh in-process virtual camera.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "preview/UVCPreview.h"
#include "wire/CameraIdentity.h"

namespace tarnel::test {

// The virtual camera is installed first and goes last; the camera object
// connects at construction, or at connect() when made with `connectLater`
// (for a test that installs log capture, fault seams or a model change the
// connection must already see). With the camera's video node present it
// takes the node (V4L2 mode, as the native interface does without a USB file
// descriptor); without one it connects over the virtual USB device (UVC
// mode), with an application descriptor of its own that it closes after the
// release (as vendor `vendorId`). Tests check `connectResult` (0 on success)
// before using `engine`. Used on the test's thread.
struct VirtualEngine {
  struct ConnectLater {};
  static constexpr ConnectLater connectLater{};

  explicit VirtualEngine(const virt::VirtualCameraOptions& options = {},
                         int vendorId = TARNEL_CAMERA_VENDOR_ID)
      : VirtualEngine(connectLater, options, vendorId) {
    connect();
  }
  VirtualEngine(ConnectLater, const virt::VirtualCameraOptions& options = {},
                int vendorId = TARNEL_CAMERA_VENDOR_ID)
      : vc(options), overVideoNode(options.videoNode), usbVendorId(vendorId) {}
  ~VirtualEngine() {
    camera.release();
    if (appFd >= 0) ::close(appFd);
  }
  VirtualEngine(const VirtualEngine&) = delete;
  VirtualEngine& operator=(const VirtualEngine&) = delete;

  // Connects the camera object as described above; sets `connectResult` and
  // `engine` and returns the result.
  int connect() {
    if (overVideoNode) {
      connectResult = camera.connect(0, 0, 0, 0, 0, nullptr);
    } else {
      if (appFd < 0) appFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      connectResult = camera.connect(usbVendorId, kCameraProductId, appFd, 1, 2, "/dev/bus/usb/001/002");
    }
    engine = camera.getPreviewObj();
    return connectResult;
  }

  virt::DeviceModel& model() { return vc.model(); }

  // A stand-in for the virtual camera's system calls or USB backend, made
  // from the virtual camera (and `args`) before connect() and kept until the
  // camera object is gone: the camera's UVC context calls the backend it was
  // made with at the camera's destruction too. The test installs it.
  template <class Seams, class... Args>
  Seams& makeSeams(Args&&... args) {
    auto made = std::make_shared<Seams>(vc.camera(), std::forward<Args>(args)...);
    seams = made;
    return *made;
  }

  // Options of a camera reached only over USB: no video node, no hidraw node.
  static virt::VirtualCameraOptions usbOnly(virt::VirtualCameraOptions o = {}) {
    o.videoNode = false;
    o.hidrawNode = false;
    return o;
  }

  virt::ScopedVirtualCamera vc;
  std::shared_ptr<void> seams;  // from makeSeams; goes after the camera object, before vc
  UVCCamera camera;
  const bool overVideoNode;  // V4L2 mode: the options have a video node
  const int usbVendorId;     // the vendor id given in UVC mode
  int appFd = -1;
  int connectResult = -1;
  UVCPreview* engine = nullptr;  // the camera object's; null when the connection failed
};

}  // namespace tarnel::test
