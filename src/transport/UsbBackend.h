// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The USB seam: every libusb/libuvc call of UVC mode goes through one backend object.
#pragma once

#include <cstdint>

#include "transport/UvcTypes.h"

namespace tarnel {

// One implementation forwards to libusb and the installed libuvc
// (LibuvcBackend); the in-process virtual camera provides another. The engine
// and the camera object call only the free functions below, which dispatch to
// the backend that created the object they are given; uvc_init2 uses the
// installed backend (setUsbBackend).
//
// Results: 0 or a positive count on success; negative UVC/USB error codes
// (they share their values for the codes both define) on failure. Transfers
// given timeout 0 wait without limit.
class UsbBackend {
 public:
  virtual ~UsbBackend() = default;

  // Context, device and handle lifetime.
  virtual int init(uvc_context** ctx) = 0;
  virtual void exit(uvc_context* ctx) = 0;
  virtual int getDeviceWithFd(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* serial,
                              int fd, int busnum, int devaddr) = 0;
  virtual int open(uvc_device* dev, uvc_device_handle** devh) = 0;
  virtual void close(uvc_device_handle* devh) = 0;  // also stops a running stream
  virtual void unrefDevice(uvc_device* dev) = 0;

  // Streaming.
  virtual int getStreamCtrlFormatSizeFps(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, int format,
                                         int width, int height, int minFps, int maxFps) = 0;
  virtual int startStreaming(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                             void* user, float bandwidth, uint8_t flags) = 0;
  // Stops a running stream and waits until its callback has returned; no-op when none runs.
  virtual void stopStreaming(uvc_device_handle* devh) = 0;

  // Raw USB on the handle's USB device.
  virtual bool hasUsbHandle(uvc_device_handle* devh) = 0;
  // Returns the number of bytes moved, or a negative USB error.
  virtual int controlTransfer(uvc_device_handle* devh, uint8_t bmRequestType, uint8_t bRequest,
                              uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                              unsigned int timeoutMs) = 0;
  virtual int getActiveConfig(uvc_device_handle* devh, UsbConfigInfo* out) = 0;
  // 1 active, 0 not active, negative error.
  virtual int kernelDriverActive(uvc_device_handle* devh, int iface) = 0;
  virtual int detachKernelDriver(uvc_device_handle* devh, int iface) = 0;
  virtual int claimInterface(uvc_device_handle* devh, int iface) = 0;
  virtual int releaseInterface(uvc_device_handle* devh, int iface) = 0;
  virtual int interruptTransfer(uvc_device_handle* devh, unsigned char endpoint, unsigned char* data,
                                int length, int* transferred, unsigned int timeoutMs) = 0;
};

// The backend uvc_init2 uses for new contexts. Null restores the libusb/libuvc
// one. Thread-safe; objects already created keep their own backend.
void setUsbBackend(UsbBackend* backend);
UsbBackend& usbBackend();
// The production backend over libusb and the installed libuvc.
UsbBackend& libuvcBackend();

// The UVC library calls of UVC mode, under their library names.
int uvc_init2(uvc_context** ctx, void* usbContext);  // usbContext must be null
void uvc_exit(uvc_context* ctx);
int uvc_get_device_with_fd(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* serial, int fd,
                           int busnum, int devaddr);
int uvc_open(uvc_device* dev, uvc_device_handle** devh);
void uvc_close(uvc_device_handle* devh);
void uvc_unref_device(uvc_device* dev);
// Negotiates `format` (UVC_FORMAT_MJPEG / UVC_FORMAT_H264) at width x height
// with a frame rate in [minFps, maxFps]. UVC_ERROR_NOT_SUPPORTED when the
// library cannot express the format.
int uvc_get_stream_ctrl_format_size_fps(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, int format, int width,
                                        int height, int minFps, int maxFps);
int uvc_start_streaming_bandwidth(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                                  void* user, float bandwidth, uint8_t flags);
void uvc_stop_streaming(uvc_device_handle* devh);
// One class-specific control request on the handle's USB device:
// bmRequestType 0x21 when `request` is 1 (SET_CUR), 0xA1 otherwise; no timeout.
// 0 when all `length` bytes moved, the USB error when the transfer failed,
// UVC_ERROR_OTHER (-99) when fewer bytes moved. Failures are logged under the
// tag "libuvc/stream".
int uvc_usb_control(uvc_device_handle* devh, const uvc_stream_ctrl* ctrl, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char* data, uint16_t length);
const char* uvc_strerror(int err);
// Logs "<msg>: <error text> (<err>)".
void uvc_perror(int err, const char* msg);

// libusb calls on the handle's USB device.
bool uvc_has_usb_handle(uvc_device_handle* devh);
int usb_get_active_config(uvc_device_handle* devh, UsbConfigInfo* out);
int usb_kernel_driver_active(uvc_device_handle* devh, int iface);
int usb_detach_kernel_driver(uvc_device_handle* devh, int iface);
int usb_claim_interface(uvc_device_handle* devh, int iface);
int usb_release_interface(uvc_device_handle* devh, int iface);
int usb_interrupt_transfer(uvc_device_handle* devh, unsigned char endpoint, unsigned char* data, int length,
                           int* transferred, unsigned int timeoutMs);

}  // namespace tarnel
