// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Types of the UVC-over-USB transport as the engine sees them, independent of the installed libuvc.
#pragma once

#include <cstdint>
#include <vector>

#include "frames/uvc_frame.h"

namespace tarnel {

// The UVC stream control block (probe/commit fields), field for field as the
// UVC library declares it. The engine keeps the negotiated one as streamCtrl.
struct uvc_stream_ctrl {
  uint16_t bmHint;
  uint8_t bFormatIndex;
  uint8_t bFrameIndex;
  uint32_t dwFrameInterval;
  uint16_t wKeyFrameRate;
  uint16_t wPFrameRate;
  uint16_t wCompQuality;
  uint16_t wCompWindowSize;
  uint16_t wDelay;
  uint32_t dwMaxVideoFrameSize;
  uint32_t dwMaxPayloadTransferSize;
  uint32_t dwClockFrequency;
  uint8_t bmFramingInfo;
  uint8_t bPreferredVersion;
  uint8_t bMinVersion;
  uint8_t bMaxVersion;
  uint8_t bInterfaceNumber;
};

// Opaque objects of the UVC transport. Each is created by one backend
// (transport/UsbBackend.h) and remembers it, so every call on an object goes
// to the backend that made it.
class UsbBackend;
struct uvc_context {
  explicit uvc_context(UsbBackend* b) : backend(b) {}
  virtual ~uvc_context() = default;
  UsbBackend* backend;
};
struct uvc_device {
  explicit uvc_device(UsbBackend* b) : backend(b) {}
  virtual ~uvc_device() = default;
  UsbBackend* backend;
};
struct uvc_device_handle {
  explicit uvc_device_handle(UsbBackend* b) : backend(b) {}
  virtual ~uvc_device_handle() = default;
  UsbBackend* backend;
};

// Called once per received frame on the backend's streaming thread. `frame`
// (data, actual_bytes, width, height, frame_format, sequence, capture_time) is
// valid only during the call.
using uvc_frame_callback_t = void (*)(uvc_frame* frame, void* user);

// Frame format codes of the negotiation, as the camera's UVC library numbers them.
constexpr int UVC_FORMAT_MJPEG = 9;
constexpr int UVC_FORMAT_H264 = 10;

// Error codes of the UVC library (negative); USB errors pass through unchanged.
constexpr int UVC_SUCCESS = 0;
constexpr int UVC_ERROR_IO = -1;
constexpr int UVC_ERROR_INVALID_PARAM = -2;
constexpr int UVC_ERROR_ACCESS = -3;
constexpr int UVC_ERROR_NO_DEVICE = -4;
constexpr int UVC_ERROR_NOT_FOUND = -5;
constexpr int UVC_ERROR_BUSY = -6;
constexpr int UVC_ERROR_TIMEOUT = -7;
constexpr int UVC_ERROR_PIPE = -9;
constexpr int UVC_ERROR_NO_MEM = -11;
constexpr int UVC_ERROR_NOT_SUPPORTED = -12;
constexpr int UVC_ERROR_INVALID_MODE = -51;
constexpr int UVC_ERROR_OTHER = -99;

// USB descriptor facts the HID channel set-up walks (active configuration).
struct UsbEndpointInfo {
  uint8_t bEndpointAddress;  // bit 7 set: IN (device to host)
  uint8_t bmAttributes;      // low two bits: transfer type (3 = interrupt)
};
struct UsbAltSettingInfo {
  uint8_t bInterfaceNumber;
  uint8_t bAlternateSetting;
  uint8_t bInterfaceClass;  // 3 = HID
  std::vector<UsbEndpointInfo> endpoints;
};
struct UsbInterfaceInfo {
  std::vector<UsbAltSettingInfo> altsettings;
};
struct UsbConfigInfo {
  std::vector<UsbInterfaceInfo> interfaces;
};

}  // namespace tarnel
