// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The command channels of a camera opened over USB with the UVC protocol.
#pragma once

#include "preview/CommandChannel.h"

namespace tarnel {

// The control channel as a class-specific control request, the HID channel
// as interrupt transfers on the claimed HID interface. Threads as
// CommandChannel; every library call goes through the UsbBackend seam.
class UsbCommandChannel : public CommandChannel {
 public:
  explicit UsbCommandChannel(uvc_device_handle* devh) : CommandChannel(devh) {}

  // Claims every HID interface setting of the active configuration and
  // records the first interrupt endpoints; always 0.
  int setUpHid() override;
  void release() override;

  int hidInterface() const override { return mHidInterface; }
  int hidEndpointIn() const override { return mHidEndpointIn; }
  int hidEndpointOut() const override { return mHidEndpointOut; }

 private:
  bool exchangeControl(uvc_stream_ctrl* ctrl, int cmdid, int dir, uint8_t* block, int* result) override;
  bool exchangeHid(int cmdid, int dir, uint8_t* report, int* result, int* actual, int* replyBytes) override;

  int mHidInterface = -1;  // the claimed HID interface, or -1
  int mHidEndpointIn = 0;  // its first interrupt IN and OUT endpoints, or 0
  int mHidEndpointOut = 0;
};

}  // namespace tarnel
