// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The composite-frame stream over USB with the UVC library.
#pragma once

#include "preview/CaptureDevice.h"

namespace tarnel {

class UVCPreview;

// Stream negotiation and streaming through the UVC library on the device
// handle (the engine's mDeviceHandle; the camera object closes it). Every
// operation runs on the application's calling thread under the engine's
// lifecycle; the frames come on the USB library's event thread, which calls
// the engine's demultiplexer directly, so there is no capture thread. Every
// library call goes through the UsbBackend seam.
class UvcCaptureDevice : public CaptureDevice {
 public:
  UvcCaptureDevice(UVCPreview& engine, uvc_device_handle* devh);

  int setUp(int width, int height, int minFps, int maxFps, float bandwidth) override;
  int negotiate(uvc_stream_ctrl* ctrl) override;
  void startStreaming(uvc_stream_ctrl* ctrl) override;
  std::optional<int> startCaptureThread() override;
  void joinCaptureThread() override;
  void stopStreaming() override;
  void release() override;

 private:
  UVCPreview& mEngine;
  uvc_device_handle* const mHandle;
};

}  // namespace tarnel
