// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The USB seam of the upgrade: a library context for a USB file-system path and
// an already opened device, with the few transfers the upgrade needs.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarnel::rk {

struct RKUsbDeviceDescriptor {
  uint16_t bcdUSB = 0;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
};

// The bulk pair of the interface that carries the loader's command wrappers.
struct RKBulkPipes {
  int interfaceNumber = -1;
  uint8_t bulkOut = 0;
  uint8_t bulkIn = 0;
};

// One opened USB device, reference counted like a libusb device: it is
// destroyed (and its handle closed) by the unref() that drops the last
// reference. Production wraps a libusb handle; the boot-ROM model provides
// another. Results are 0 or a byte count on success and negative libusb error
// codes on failure. All calls come from the thread running the upgrade step.
class RKUsbDevice {
 public:
  RKUsbDevice() = default;
  RKUsbDevice(const RKUsbDevice&) = delete;
  RKUsbDevice& operator=(const RKUsbDevice&) = delete;

  void ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void unref() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  virtual int getDeviceDescriptor(RKUsbDeviceDescriptor* out) = 0;
  virtual uint8_t busNumber() = 0;
  virtual uint8_t portNumber() = 0;
  // Finds, in the active configuration, the first interface with a bulk OUT
  // and a bulk IN endpoint. LIBUSB_ERROR_NOT_FOUND when there is none.
  virtual int findBulkPipes(RKBulkPipes* out) = 0;
  virtual int claimInterface(int iface) = 0;
  virtual int releaseInterface(int iface) = 0;
  // Returns the bytes moved or a negative error.
  virtual int controlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                              uint8_t* data, uint16_t wLength, unsigned int timeoutMs) = 0;
  // Bulk transfer on `endpoint` (direction in its high bit); 0 or an error,
  // with the bytes moved in *transferred.
  virtual int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                           unsigned int timeoutMs) = 0;

 protected:
  virtual ~RKUsbDevice() = default;

 private:
  std::atomic<int> refs_{1};
};

// A USB library context bound to a USB file-system path, without device
// discovery. Deleting it ends the context; devices must be released before.
class RKUsbContext {
 public:
  virtual ~RKUsbContext() = default;
  // The device for the already opened descriptor `fd` (the context does not
  // take `fd` over), with one reference for the caller; null when there is none.
  virtual RKUsbDevice* getDeviceWithFd(int vid, int pid, const char* serial, int fd, int busnum,
                                       int devaddr) = 0;
};

// Creates contexts. One implementation uses libusb; tests install another.
class RKUsbBackend {
 public:
  virtual ~RKUsbBackend() = default;
  // 0 and *ctx set, or a negative libusb error.
  virtual int init(RKUsbContext** ctx, const char* usbfs) = 0;
};

// The backend libusb_init2 uses; null restores the libusb one. Thread-safe.
void setRKUsbBackend(RKUsbBackend* backend);
RKUsbBackend& libusbRKBackend();

// The USB library calls of the upgrade, under the names the flow knows them by.
// libusb_init2: a context for `usbfs` (may be null: the library's default).
int libusb_init2(RKUsbContext** ctx, const char* usbfs);
void libusb_exit2(RKUsbContext* ctx);
RKUsbDevice* libusb_get_device_with_fd(RKUsbContext* ctx, int vid, int pid, const char* serial, int fd,
                                       int busnum, int devaddr);

}  // namespace tarnel::rk
