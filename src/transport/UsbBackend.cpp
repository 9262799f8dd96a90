// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Dispatch of the UVC/USB calls to the backend that owns each object, and the control request.
#include "transport/UsbBackend.h"

#include <atomic>

#include "platform/Log.h"

namespace tarnel {

namespace {
// Routes the UVC and USB calls to a backend object. A new context comes from the installed
// backend, or from the libuvc one while this pointer is null; later calls follow the backend
// pointer kept in the context, device or handle they are given, so installing another backend
// leaves existing objects with their maker. Null objects are stopped before they are dereferenced:
// functions with an int result return UVC_ERROR_INVALID_PARAM, void ones do nothing. The control
// request does more than forward: it derives the request type and turns a byte count into success
// or an error.
std::atomic<UsbBackend*> gInstalled{nullptr};
}  // namespace

void setUsbBackend(UsbBackend* backend) { gInstalled.store(backend); }

// The pointer is loaded once into a local, so a concurrent setUsbBackend(nullptr) cannot slip in
// between the null test and the dereference.
UsbBackend& usbBackend() {
  UsbBackend* backend = gInstalled.load();
  return backend != nullptr ? *backend : libuvcBackend();
}

int uvc_init2(uvc_context** ctx, void* usbContext) {
  if (ctx == nullptr || usbContext != nullptr) return UVC_ERROR_INVALID_PARAM;
  return usbBackend().init(ctx);
}

void uvc_exit(uvc_context* ctx) {
  if (ctx != nullptr) ctx->backend->exit(ctx);
}

int uvc_get_device_with_fd(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* serial, int fd,
                           int busnum, int devaddr) {
  if (ctx == nullptr || dev == nullptr) return UVC_ERROR_INVALID_PARAM;
  return ctx->backend->getDeviceWithFd(ctx, dev, vid, pid, serial, fd, busnum, devaddr);
}

int uvc_open(uvc_device* dev, uvc_device_handle** devh) {
  if (dev == nullptr || devh == nullptr) return UVC_ERROR_INVALID_PARAM;
  return dev->backend->open(dev, devh);
}

void uvc_close(uvc_device_handle* devh) {
  if (devh != nullptr) devh->backend->close(devh);
}

void uvc_unref_device(uvc_device* dev) {
  if (dev != nullptr) dev->backend->unrefDevice(dev);
}

int uvc_get_stream_ctrl_format_size_fps(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, int format, int width,
                                        int height, int minFps, int maxFps) {
  if (devh == nullptr || ctrl == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->getStreamCtrlFormatSizeFps(devh, ctrl, format, width, height, minFps, maxFps);
}

int uvc_start_streaming_bandwidth(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                                  void* user, float bandwidth, uint8_t flags) {
  if (devh == nullptr || ctrl == nullptr || cb == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->startStreaming(devh, ctrl, cb, user, bandwidth, flags);
}

void uvc_stop_streaming(uvc_device_handle* devh) {
  if (devh != nullptr) devh->backend->stopStreaming(devh);
}

#define UVC_STREAM_LOGE(...) TARNEL_LOG(ANDROID_LOG_ERROR, "libuvc/stream", __VA_ARGS__)

int uvc_usb_control(uvc_device_handle* devh, const uvc_stream_ctrl* ctrl, uint8_t request, uint16_t value,
                    uint16_t index, unsigned char* data, uint16_t length) {
  const uint8_t requestType = request == 1 ? 0x21 : 0xA1;
  const int interfaceNumber = ctrl != nullptr ? ctrl->bInterfaceNumber : -1;
  if (devh == nullptr || !devh->backend->hasUsbHandle(devh)) {
    UVC_STREAM_LOGE(
        "libusb_control_transfer failed, err=%d, ctrl->bInterfaceNumber=%d, requestType=0x%x, req=%d",
        UVC_ERROR_INVALID_PARAM, interfaceNumber, requestType, request);
    return UVC_ERROR_INVALID_PARAM;
  }
  const int r = devh->backend->controlTransfer(devh, requestType, request, value, index, data, length, 0);
  if (r == 0 && length == 0) return 0;
  if (r <= 0) {
    const int err = r == 0 ? UVC_ERROR_OTHER : r;
    UVC_STREAM_LOGE(
        "libusb_control_transfer failed, err=%d, ctrl->bInterfaceNumber=%d, requestType=0x%x, req=%d", err,
        interfaceNumber, requestType, request);
    // A zero-byte answer to a non-empty request is a short transfer, not success.
    return err;
  }
  if (r < length) {
    UVC_STREAM_LOGE("transfered bytes is smaller than data bytes:%d expected %d", r, length);
    return UVC_ERROR_OTHER;
  }
  return 0;
}

void uvc_perror(int err, const char* msg) {
  // A null pointer for %s is undefined behaviour, hence the empty text.
  LOGE("%s: %s (%d)", msg != nullptr ? msg : "", uvc_strerror(err), err);
}

bool uvc_has_usb_handle(uvc_device_handle* devh) {
  return devh != nullptr && devh->backend->hasUsbHandle(devh);
}

int usb_get_active_config(uvc_device_handle* devh, UsbConfigInfo* out) {
  if (devh == nullptr || out == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->getActiveConfig(devh, out);
}

// Callers must compare the result with 1 instead of testing for non-zero, because the -2 for a
// null handle would also count as true.
int usb_kernel_driver_active(uvc_device_handle* devh, int iface) {
  if (devh == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->kernelDriverActive(devh, iface);
}

int usb_detach_kernel_driver(uvc_device_handle* devh, int iface) {
  if (devh == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->detachKernelDriver(devh, iface);
}

int usb_claim_interface(uvc_device_handle* devh, int iface) {
  if (devh == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->claimInterface(devh, iface);
}

int usb_release_interface(uvc_device_handle* devh, int iface) {
  if (devh == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->releaseInterface(devh, iface);
}

int usb_interrupt_transfer(uvc_device_handle* devh, unsigned char endpoint, unsigned char* data, int length,
                           int* transferred, unsigned int timeoutMs) {
  if (devh == nullptr) return UVC_ERROR_INVALID_PARAM;
  return devh->backend->interruptTransfer(devh, endpoint, data, length, transferred, timeoutMs);
}

}  // namespace tarnel
