// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The engine's command channels: the control channel and the HID channel of one camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/DeviceChannel.h"
#include "transport/UvcTypes.h"

namespace tarnel {

// Framing, dumps and routing of both channels; the carriers come from the V4L2
// or the USB implementation, chosen once when the engine is created. The
// exchanges run on any thread without a lock. The HID set-up runs on the
// thread preparing the stream, before the first command of a preparation;
// release runs at the engine's destruction. The carrier state it records (the
// hidraw descriptor, the HID interface and its endpoints) stays until then.
class CommandChannel : public DeviceChannel {
 public:
  // The V4L2 channel when there is a video node (`videoFd` != -1), the USB one otherwise.
  static std::unique_ptr<CommandChannel> create(uvc_device_handle* devh, int videoFd);

  ~CommandChannel() override = default;
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  bool SetCmd(uvc_stream_ctrl* ctrl, int cmdid, char* buf, int len, int dir) override;
  bool SetCmdHid(int cmdid, unsigned char* buf, int len, int dir) override;
  bool SendDeviceCommand(uvc_stream_ctrl* ctrl, int cmdid, unsigned char* payload, int len) override;

  // Hex dump of the first min(len, 85) bytes into `out` (at least 256 bytes).
  static char* ToHEX(char* data, int len, char* out);

  // The HID channel set-up of prepare_preview; non-zero fails the start.
  virtual int setUpHid() = 0;
  // Closes the hidraw node or releases the claimed HID interface.
  virtual void release() = 0;

  // 1: device commands go as HID reports (the default, and set for the camera's product).
  uint8_t hidCommandChannel() const { return mHidCommandChannel; }
  void setHidCommandChannel(uint8_t channel) { mHidCommandChannel = channel; }
  // What the HID set-up found: the hidraw descriptor (-1: none; V4L2), the
  // HID interface (-1: none claimed; USB) and its interrupt endpoints (0: none).
  virtual int hidFd() const { return -1; }
  virtual int hidInterface() const { return -1; }
  virtual int hidEndpointIn() const { return 0; }
  virtual int hidEndpointOut() const { return 0; }
  // V4L2 mode: the hidraw node ("/dev/hidrawN") of this camera when the
  // opener knows it (two cameras, or another device's hidraw node this user
  // may not open); empty: the first node with the camera's ids. Set before
  // the stream starts; the USB channel claims its interface and ignores it.
  void setHidrawNode(const std::string& path) { mHidrawNode = path; }
  const std::string& hidrawNode() const { return mHidrawNode; }

 protected:
  explicit CommandChannel(uvc_device_handle* devh) : mDeviceHandle(devh) {}

  // One 64-byte block exchange on the control channel's carrier. False: the
  // exchange failed before a result and is not dumped; otherwise *result is
  // the exchange result (0 success).
  virtual bool exchangeControl(uvc_stream_ctrl* ctrl, int cmdid, int dir, uint8_t* block, int* result) = 0;
  // One 64-byte report exchange on the HID channel's carrier: the report is
  // the request and receives the reply of a GET. False: failed without a
  // dump; otherwise *result (negative: failure), *actual (the dump's actual
  // length) and *replyBytes (bytes of the reply report, for a GET) are set.
  virtual bool exchangeHid(int cmdid, int dir, uint8_t* report, int* result, int* actual,
                           int* replyBytes) = 0;
  // The HID exchange as interrupt transfers over the USB device handle, to
  // `endpointOut` for a SET and from `endpointIn` for a GET.
  bool exchangeHidUsb(int cmdid, int dir, uint8_t* report, int endpointIn, int endpointOut, int* result,
                      int* actual, int* replyBytes);
  uvc_device_handle* deviceHandle() const { return mDeviceHandle; }

 private:
  std::string mHidrawNode;
  uvc_device_handle* const mDeviceHandle;  // null in V4L2 mode; the camera object's
  uint8_t mHidCommandChannel = 1;
};

}  // namespace tarnel
