// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The command channels of a camera opened through its V4L2 video node.
#pragma once

#include "preview/CommandChannel.h"

namespace tarnel {

// The control channel as the video node's extension-unit query, the HID
// channel through the camera's hidraw node. Without a hidraw node the HID
// commands take the USB path, which fails without a device handle. Threads
// as CommandChannel; every system call goes through the SystemCalls seam.
class V4l2CommandChannel : public CommandChannel {
 public:
  V4l2CommandChannel(uvc_device_handle* devh, int videoFd) : CommandChannel(devh), mVideoFd(videoFd) {}

  // Scans "/dev/" for the first hidraw node of the camera's vendor id and
  // product 0x0103 (only hidrawNode(), when set); 0, or the errno of a node
  // that cannot be opened.
  int setUpHid() override;
  void release() override;

  int hidFd() const override { return mHidFd; }
  // Takes `fd` as the hidraw node, as the set-up would (replay rigs).
  void useHidNode(int fd) { mHidFd = fd; }

 private:
  bool exchangeControl(uvc_stream_ctrl* ctrl, int cmdid, int dir, uint8_t* block, int* result) override;
  bool exchangeHid(int cmdid, int dir, uint8_t* report, int* result, int* actual, int* replyBytes) override;

  const int mVideoFd;  // the capture device's; it closes it
  int mHidFd = -1;     // the camera's hidraw node, or -1
};

}  // namespace tarnel
