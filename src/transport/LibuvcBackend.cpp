// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The production USB backend: libusb and the installed libuvc, with the calls that libuvc 0.0.6 lacks.
//
// What libuvc 0.0.6 cannot do and how this layer does it:
//  - open from a file descriptor: with TARNEL_HAVE_UVC_WRAP the descriptor is
//    wrapped (uvc_wrap); otherwise it is wrapped with libusb_wrap_sys_device
//    only to learn its bus number and address, and the libuvc device with that
//    bus number and address is opened instead;
//  - H.264 negotiation: not expressible, UVC_ERROR_NOT_SUPPORTED;
//  - a frame-rate range: each rate from the maximum down to the minimum is tried;
//  - a bandwidth factor: the stream starts without it;
//  - a device that left the bus while streaming: libuvc 0.0.6 then waits forever for transfers
//    it resubmitted in vain (or frees transfers libusb still holds), so stopping, closing and
//    exiting would hang or crash. When a GET_STATUS to the device answers NO_DEVICE, the stream,
//    the handle and the context are left to the library instead (a small leak per vanished
//    camera) and no frame reaches the engine any more.
#include <libusb.h>
#include <libuvc/libuvc.h>

#include <atomic>
#include <cstring>

#include "platform/Log.h"
#include "transport/UsbBackend.h"

namespace tarnel {

namespace {

static_assert(sizeof(::uvc_stream_ctrl_t) == sizeof(uvc_stream_ctrl),
              "stream control blocks must match field for field");

struct LibuvcContext : uvc_context {
  using uvc_context::uvc_context;
  ::uvc_context_t* uvc = nullptr;
  libusb_context* usb = nullptr;       // only for wrapping descriptors
  std::atomic<bool> abandoned{false};  // a handle of a vanished device was left open
};

struct LibuvcDevice : uvc_device {
  using uvc_device::uvc_device;
  LibuvcContext* ctx = nullptr;
  ::uvc_device_t* dev = nullptr;
  int fd = -1;
};

struct LibuvcHandle : uvc_device_handle {
  using uvc_device_handle::uvc_device_handle;
  ::uvc_device_handle_t* devh = nullptr;
  libusb_device_handle* usbh = nullptr;
  LibuvcContext* ctx = nullptr;
  std::atomic<uvc_frame_callback_t> cb{nullptr};  // read by libuvc's event thread
  void* user = nullptr;
  bool abandoned = false;  // the device vanished: libuvc keeps the stream and the handle
};

// True when the device behind the handle has left the bus.
bool deviceGone(LibuvcHandle* h) {
  if (h->usbh == nullptr) return false;
  unsigned char status[2];
  return libusb_control_transfer(h->usbh, 0x80, 0x00 /* GET_STATUS */, 0, 0, status, sizeof status, 200) ==
         LIBUSB_ERROR_NO_DEVICE;
}

void abandon(LibuvcHandle* h) {
  if (h->abandoned) return;
  h->abandoned = true;
  h->cb.store(nullptr);
  if (h->ctx != nullptr) h->ctx->abandoned.store(true);
  LOGW("USB device gone: its stream and handle are left to libuvc");
}

int initWrapContext(libusb_context** usb) {
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
  libusb_init_option opt{};
  opt.option = LIBUSB_OPTION_NO_DEVICE_DISCOVERY;
  return libusb_init_context(usb, &opt, 1);
#else
  return libusb_init(usb);
#endif
}

// Runs on libuvc's event thread once per assembled frame.
void frameTrampoline(::uvc_frame* in, void* user) {
  auto* h = static_cast<LibuvcHandle*>(user);
  if (h == nullptr || in == nullptr) return;
  const uvc_frame_callback_t cb = h->cb.load();
  if (cb == nullptr) return;
  uvc_frame out{};
  out.data = in->data;
  out.data_bytes = in->data_bytes;
  out.actual_bytes = in->data_bytes;
  out.width = in->width;
  out.height = in->height;
  out.frame_format = in->frame_format == UVC_FRAME_FORMAT_MJPEG ? UVC_FORMAT_MJPEG : in->frame_format;
  out.step = in->step;
  out.sequence = in->sequence;
  out.capture_time.tv_sec = in->capture_time.tv_sec;
  out.capture_time.tv_usec = in->capture_time.tv_usec;
  cb(&out, h->user);
}

class LibuvcBackend final : public UsbBackend {
 public:
  int init(uvc_context** ctx) override {
    auto* c = new LibuvcContext(this);
    // libuvc creates its own USB context and its event thread.
    const int r = ::uvc_init(&c->uvc, nullptr);
    if (r < 0) {
      delete c;
      return r;
    }
    *ctx = c;
    return 0;
  }

  void exit(uvc_context* ctx) override {
    auto* c = static_cast<LibuvcContext*>(ctx);
    // uvc_exit closes every handle still open, an abandoned one too: that would hang.
    if (c->uvc != nullptr && !c->abandoned.load()) ::uvc_exit(c->uvc);
    if (c->usb != nullptr) libusb_exit(c->usb);
    delete c;
  }

  int getDeviceWithFd(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* serial, int fd,
                      int busnum, int devaddr) override {
    (void)serial;
    auto* c = static_cast<LibuvcContext*>(ctx);
#ifdef TARNEL_HAVE_UVC_WRAP
    (void)vid;
    (void)pid;
    (void)busnum;
    (void)devaddr;
    if (fd <= 0) return UVC_ERROR_INVALID_PARAM;
    auto* d = new LibuvcDevice(this);
    d->ctx = c;
    d->fd = fd;
    *dev = d;
    return 0;
#else
    if (c->usb == nullptr) {
      const int r = initWrapContext(&c->usb);
      if (r < 0) {
        c->usb = nullptr;
        return r;
      }
    }
    // The descriptor names the device exactly; its bus number and address win
    // over the ones the caller passed.
    libusb_device_handle* wrapped = nullptr;
    if (fd > 0 && libusb_wrap_sys_device(c->usb, fd, &wrapped) == 0 && wrapped != nullptr) {
      libusb_device* ud = libusb_get_device(wrapped);
      busnum = libusb_get_bus_number(ud);
      devaddr = libusb_get_device_address(ud);
      libusb_close(wrapped);  // leaves the descriptor open
    }
    ::uvc_device_t** list = nullptr;
    int r = ::uvc_get_device_list(c->uvc, &list);
    if (r < 0) return r;
    ::uvc_device_t* found = nullptr;
    for (int i = 0; list[i] != nullptr; ++i) {
      if (::uvc_get_bus_number(list[i]) != busnum || ::uvc_get_device_address(list[i]) != devaddr) continue;
      ::uvc_device_descriptor_t* desc = nullptr;
      if (::uvc_get_device_descriptor(list[i], &desc) == UVC_SUCCESS) {
        const bool idsMatch = (vid == 0 || desc->idVendor == vid) && (pid == 0 || desc->idProduct == pid);
        ::uvc_free_device_descriptor(desc);
        if (!idsMatch) continue;
      }
      found = list[i];
      ::uvc_ref_device(found);
      break;
    }
    ::uvc_free_device_list(list, 1);
    if (found == nullptr) return UVC_ERROR_NO_DEVICE;
    auto* d = new LibuvcDevice(this);
    d->ctx = c;
    d->dev = found;
    d->fd = fd;
    *dev = d;
    return 0;
#endif
  }

  int open(uvc_device* dev, uvc_device_handle** devh) override {
    auto* d = static_cast<LibuvcDevice*>(dev);
    ::uvc_device_handle_t* raw = nullptr;
#ifdef TARNEL_HAVE_UVC_WRAP
    const int r = ::uvc_wrap(d->fd, d->ctx->uvc, &raw);
#else
    const int r = ::uvc_open(d->dev, &raw);
#endif
    if (r < 0) return r;
    auto* h = new LibuvcHandle(this);
    h->devh = raw;
    h->usbh = ::uvc_get_libusb_handle(raw);
    h->ctx = d->ctx;
    *devh = h;
    return 0;
  }

  void close(uvc_device_handle* devh) override {
    auto* h = static_cast<LibuvcHandle*>(devh);
    if (!h->abandoned && h->devh != nullptr && deviceGone(h)) abandon(h);
    if (h->abandoned) return;  // kept: libuvc may still hold it as its callback argument
    if (h->devh != nullptr) ::uvc_close(h->devh);
    delete h;
  }

  void unrefDevice(uvc_device* dev) override {
    auto* d = static_cast<LibuvcDevice*>(dev);
    if (d->dev != nullptr) ::uvc_unref_device(d->dev);
    delete d;
  }

  int getStreamCtrlFormatSizeFps(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, int format, int width,
                                 int height, int minFps, int maxFps) override {
    auto* h = static_cast<LibuvcHandle*>(devh);
    if (format != UVC_FORMAT_MJPEG) return UVC_ERROR_NOT_SUPPORTED;  // no H.264 in this libuvc
    if (minFps < 1) minFps = 1;
    int r = UVC_ERROR_INVALID_MODE;
    for (int fps = maxFps; fps >= minFps; --fps) {
      ::uvc_stream_ctrl_t c{};
      r = ::uvc_get_stream_ctrl_format_size(h->devh, &c, UVC_FRAME_FORMAT_MJPEG, width, height, fps);
      if (r == UVC_SUCCESS) {
        std::memcpy(ctrl, &c, sizeof c);
        return 0;
      }
    }
    return r;
  }

  int startStreaming(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb, void* user,
                     float bandwidth, uint8_t flags) override {
    (void)bandwidth;  // this libuvc picks the alternate setting from the payload size alone
    auto* h = static_cast<LibuvcHandle*>(devh);
    h->user = user;
    h->cb.store(cb);
    ::uvc_stream_ctrl_t c;
    std::memcpy(&c, ctrl, sizeof c);
    return ::uvc_start_streaming(h->devh, &c, frameTrampoline, h, flags);
  }

  void stopStreaming(uvc_device_handle* devh) override {
    auto* h = static_cast<LibuvcHandle*>(devh);
    if (h->abandoned || h->devh == nullptr) return;
    if (deviceGone(h)) {
      abandon(h);
      return;
    }
    ::uvc_stop_streaming(h->devh);
  }

  bool hasUsbHandle(uvc_device_handle* devh) override {
    return static_cast<LibuvcHandle*>(devh)->usbh != nullptr;
  }

  int controlTransfer(uvc_device_handle* devh, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                      uint16_t wIndex, unsigned char* data, uint16_t wLength,
                      unsigned int timeoutMs) override {
    return libusb_control_transfer(static_cast<LibuvcHandle*>(devh)->usbh, bmRequestType, bRequest, wValue,
                                   wIndex, data, wLength, timeoutMs);
  }

  int getActiveConfig(uvc_device_handle* devh, UsbConfigInfo* out) override {
    libusb_config_descriptor* cfg = nullptr;
    const int r =
        libusb_get_active_config_descriptor(libusb_get_device(static_cast<LibuvcHandle*>(devh)->usbh), &cfg);
    if (r < 0) return r;
    out->interfaces.clear();
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
      const libusb_interface& itf = cfg->interface[i];
      UsbInterfaceInfo info;
      for (int a = 0; a < itf.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        UsbAltSettingInfo s;
        s.bInterfaceNumber = alt.bInterfaceNumber;
        s.bAlternateSetting = alt.bAlternateSetting;
        s.bInterfaceClass = alt.bInterfaceClass;
        for (int e = 0; e < alt.bNumEndpoints; ++e)
          s.endpoints.push_back({alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes});
        info.altsettings.push_back(std::move(s));
      }
      out->interfaces.push_back(std::move(info));
    }
    libusb_free_config_descriptor(cfg);
    return 0;
  }

  int kernelDriverActive(uvc_device_handle* devh, int iface) override {
    return libusb_kernel_driver_active(static_cast<LibuvcHandle*>(devh)->usbh, iface);
  }
  int detachKernelDriver(uvc_device_handle* devh, int iface) override {
    return libusb_detach_kernel_driver(static_cast<LibuvcHandle*>(devh)->usbh, iface);
  }
  int claimInterface(uvc_device_handle* devh, int iface) override {
    return libusb_claim_interface(static_cast<LibuvcHandle*>(devh)->usbh, iface);
  }
  int releaseInterface(uvc_device_handle* devh, int iface) override {
    return libusb_release_interface(static_cast<LibuvcHandle*>(devh)->usbh, iface);
  }
  int interruptTransfer(uvc_device_handle* devh, unsigned char endpoint, unsigned char* data, int length,
                        int* transferred, unsigned int timeoutMs) override {
    return libusb_interrupt_transfer(static_cast<LibuvcHandle*>(devh)->usbh, endpoint, data, length,
                                     transferred, timeoutMs);
  }
};

}  // namespace

UsbBackend& libuvcBackend() {
  static LibuvcBackend backend;
  return backend;
}

const char* uvc_strerror(int err) { return ::uvc_strerror(static_cast<uvc_error_t>(err)); }

}  // namespace tarnel
