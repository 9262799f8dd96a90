// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The camera's two command channels as the settings, information and calibration code sees them.
#pragma once

#include "transport/UvcTypes.h"

namespace tarnel {

// The control channel (UVC extension unit 4) and the HID channel of one
// camera. Implemented by the engine's command channel over V4L2 or USB. The
// operations keep no state between calls and take no lock: they run on
// whichever thread calls them, and two exchanges may overlap.
class DeviceChannel {
 public:
  // Direction codes of both channels.
  static constexpr int kCmdSet = 0x01;  // UVC SET_CUR, host to camera
  static constexpr int kCmdGet = 0x81;  // UVC GET_CUR, camera to host

  virtual ~DeviceChannel() = default;

  // One exchange on the control channel; true on success. A GET copies back
  // min(len, 64) bytes only on success. `ctrl` is the engine's stream control.
  virtual bool SetCmd(uvc_stream_ctrl* ctrl, int cmdid, char* buf, int len, int dir) = 0;
  // One exchange on the HID channel; true on success.
  virtual bool SetCmdHid(int cmdid, unsigned char* buf, int len, int dir) = 0;
  // SET of a command the camera takes on the HID channel: a HID report while
  // the HID channel carries device commands, otherwise a class request with
  // the same payload.
  virtual bool SendDeviceCommand(uvc_stream_ctrl* ctrl, int cmdid, unsigned char* payload, int len) = 0;
};

}  // namespace tarnel
