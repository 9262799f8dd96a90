// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The upgrade's USB seam over libusb: contexts without discovery, wrapped descriptors.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <string>

#include "platform/Log.h"
#include "upgrade/rockchip/RKUsbDevice.h"

namespace tarnel::rk {
namespace {

// Implements the upgrade's USB interfaces on libusb for a descriptor the caller has already
// opened. libusb_init2() asks the installed backend, or else the libusb one, for a context; the
// context wraps a descriptor and returns a device object whose methods forward to libusb. The
// device object owns the libusb handle and closes it at its last unref(), and the context shuts
// libusb down when deleted, so devices have to go first. The choice of backend is shared
// process-wide through an atomic pointer.
class LibusbRKDevice final : public RKUsbDevice {
 public:
  explicit LibusbRKDevice(libusb_device_handle* h) : handle_(h), dev_(libusb_get_device(h)) {
    // A kernel driver bound to the loader's interface is detached on claim
    // and re-attached on release (no-op where the platform cannot).
    libusb_set_auto_detach_kernel_driver(handle_, 1);
  }

  int getDeviceDescriptor(RKUsbDeviceDescriptor* out) override {
    libusb_device_descriptor d{};
    const int r = libusb_get_device_descriptor(dev_, &d);
    if (r < 0) return r;
    out->bcdUSB = d.bcdUSB;
    out->idVendor = d.idVendor;
    out->idProduct = d.idProduct;
    return 0;
  }
  uint8_t busNumber() override { return libusb_get_bus_number(dev_); }
  uint8_t portNumber() override { return libusb_get_port_number(dev_); }

  int findBulkPipes(RKBulkPipes* out) override {
    libusb_config_descriptor* cfg = nullptr;
    int r = libusb_get_active_config_descriptor(dev_, &cfg);
    if (r < 0) return r;
    // r doubles as the loop condition: it holds NOT_FOUND while the search runs and becomes 0 at
    // the first alternate setting with both directions, which ends both outer loops.
    r = LIBUSB_ERROR_NOT_FOUND;
    for (int i = 0; i < cfg->bNumInterfaces && r != 0; ++i) {
      const libusb_interface& itf = cfg->interface[i];
      for (int a = 0; a < itf.num_altsetting && r != 0; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        // Collected afresh for each alternate setting, so a pair is never made of endpoints from
        // two settings. Zero can mean "none yet" because endpoint 0 is the control endpoint and
        // never a bulk one.
        uint8_t in = 0, outEp = 0;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[e];
          if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
          if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
            // The first endpoint of each direction wins: bulk addresses 0x81, 0x02, 0x83 give IN
            // 0x81 and OUT 0x02.
            if (!in) in = ep.bEndpointAddress;
          } else if (!outEp) {
            outEp = ep.bEndpointAddress;
          }
        }
        if (in && outEp) {
          out->interfaceNumber = alt.bInterfaceNumber;
          out->bulkIn = in;
          out->bulkOut = outEp;
          r = 0;
        }
      }
    }
    // Reached whether or not a pair was found. The results in *out are plain numbers, so they
    // outlive the descriptor freed here.
    libusb_free_config_descriptor(cfg);
    return r;
  }
  int claimInterface(int iface) override { return libusb_claim_interface(handle_, iface); }
  int releaseInterface(int iface) override { return libusb_release_interface(handle_, iface); }
  int controlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                      uint8_t* data, uint16_t wLength, unsigned int timeoutMs) override {
    return libusb_control_transfer(handle_, bmRequestType, bRequest, wValue, wIndex, data, wLength,
                                   timeoutMs);
  }
  int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned int timeoutMs) override {
    // After a timeout some bytes may still have moved, so *transferred carries information even
    // next to an error.
    return libusb_bulk_transfer(handle_, endpoint, data, length, transferred, timeoutMs);
  }

 protected:
  // Protected, so outside code can destroy a device only through unref(), and the handle is closed
  // once.
  ~LibusbRKDevice() override { libusb_close(handle_); }

 private:
  libusb_device_handle* handle_;
  // Not referenced separately: it stays valid as long as handle_ is open.
  libusb_device* dev_;
};

class LibusbRKContext final : public RKUsbContext {
 public:
  // A null path becomes an empty string, since a std::string must not be built from a null
  // pointer.
  LibusbRKContext(libusb_context* ctx, const char* usbfs) : ctx_(ctx), usbfs_(usbfs ? usbfs : "") {}
  ~LibusbRKContext() override { libusb_exit(ctx_); }

  RKUsbDevice* getDeviceWithFd(int vid, int pid, const char* /*serial*/, int fd, int busnum,
                               int devaddr) override {
    libusb_device_handle* h = nullptr;
    const int r = libusb_wrap_sys_device(ctx_, static_cast<intptr_t>(fd), &h);
    if (r < 0 || !h) {
      LOGE("libusb_wrap_sys_device(%d) failed: %d", fd, r);
      return nullptr;
    }
    libusb_device* d = libusb_get_device(h);
    libusb_device_descriptor desc{};
    // The wrapped descriptor must be the device the caller names.
    if (libusb_get_device_descriptor(d, &desc) == 0 && (desc.idVendor != vid || desc.idProduct != pid)) {
      LOGE("fd %d is %04x:%04x, not %04x:%04x", fd, desc.idVendor, desc.idProduct, vid & 0xFFFF,
           pid & 0xFFFF);
      libusb_close(h);
      return nullptr;
    }
    if (libusb_get_bus_number(d) != busnum || libusb_get_device_address(d) != devaddr)
      LOGW("fd %d is at bus %d address %d, caller said %d/%d", fd, libusb_get_bus_number(d),
           libusb_get_device_address(d), busnum, devaddr);
    return new LibusbRKDevice(h);
  }

 private:
  libusb_context* ctx_;
  std::string usbfs_;  // the file-system path this context stands for (libusb finds it itself)
};

class LibusbRKBackend final : public RKUsbBackend {
 public:
  int init(RKUsbContext** ctx, const char* usbfs) override {
    // Only wrapped descriptors are used: no scan of the bus, which an app
    // without USB permission for other devices could not do anyway.
    libusb_context* c = nullptr;
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x0100010A
    libusb_init_option opt{};
    // Set on this context alone, so other libusb contexts in the process keep their own discovery
    // setting.
    opt.option = LIBUSB_OPTION_NO_DEVICE_DISCOVERY;
    const int r = libusb_init_context(&c, &opt, 1);
#else
    // Older libusb takes the option only as the default of contexts created
    // after it, process-wide.
    libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
    const int r = libusb_init(&c);
#endif
    // *ctx is left alone on failure. libusb_init2() has set it to null beforehand, so its callers
    // see null together with the error.
    if (r < 0) return r;
    *ctx = new LibusbRKContext(c, usbfs);
    return 0;
  }
};

// Null selects the libusb backend. The pointer is borrowed and not deleted here, so an installed
// backend must outlive its use.
std::atomic<RKUsbBackend*> gBackend{nullptr};

}  // namespace

RKUsbBackend& libusbRKBackend() {
  static LibusbRKBackend backend;
  return backend;
}

void setRKUsbBackend(RKUsbBackend* backend) { gBackend.store(backend); }

int libusb_init2(RKUsbContext** ctx, const char* usbfs) {
  *ctx = nullptr;
  // Loaded once into a local, so a concurrent setRKUsbBackend() cannot change the pointer between
  // the null test and the call.
  RKUsbBackend* b = gBackend.load();
  return (b ? *b : libusbRKBackend()).init(ctx, usbfs);
}

// Null is accepted, as delete ignores it.
void libusb_exit2(RKUsbContext* ctx) { delete ctx; }

RKUsbDevice* libusb_get_device_with_fd(RKUsbContext* ctx, int vid, int pid, const char* serial, int fd,
                                       int busnum, int devaddr) {
  if (!ctx || fd < 0) return nullptr;
  return ctx->getDeviceWithFd(vid, pid, serial, fd, busnum, devaddr);
}

}  // namespace tarnel::rk
