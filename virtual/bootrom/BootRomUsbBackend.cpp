// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Context and device objects of the upgrade's USB seam over the boot-ROM model.
#include "bootrom/BootRomUsbBackend.h"

namespace tarnel::bootrom {
namespace {

// Adapts one BootRomModel to the context and device interfaces of the USB seam. init() makes a
// context, a look-up on that context makes a device, and the device passes its calls on to the
// model, so objects from one backend share the same boot-ROM state. Both kinds of object keep a
// reference to the backend, which must outlive them because their destructors update its live
// counters. Injected failures are taken by atomic exchange, so each one strikes once.
class ModelDevice final : public rk::RKUsbDevice {
 public:
  explicit ModelDevice(BootRomUsbBackend& backend) : backend_(backend) { backend_.deviceCreated(); }

  int getDeviceDescriptor(rk::RKUsbDeviceDescriptor* out) override {
    const int err = backend_.takeDescriptorFailure();
    if (err < 0) return err;
    return backend_.model().getDeviceDescriptor(out);
  }
  uint8_t busNumber() override { return backend_.model().config().busNumber; }
  uint8_t portNumber() override { return backend_.model().config().portNumber; }
  int findBulkPipes(rk::RKBulkPipes* out) override { return backend_.model().findBulkPipes(out); }
  int claimInterface(int iface) override { return backend_.model().claimInterface(iface); }
  int releaseInterface(int iface) override { return backend_.model().releaseInterface(iface); }
  int controlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                      uint8_t* data, uint16_t wLength, unsigned int /*timeoutMs*/) override {
    return backend_.model().controlTransfer(bmRequestType, bRequest, wValue, wIndex, data, wLength);
  }
  int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred,
                   unsigned int /*timeoutMs*/) override {
    return backend_.model().bulkTransfer(endpoint, data, length, transferred);
  }

 protected:
  ~ModelDevice() override { backend_.deviceDestroyed(); }

 private:
  BootRomUsbBackend& backend_;
};

class ModelContext final : public rk::RKUsbContext {
 public:
  explicit ModelContext(BootRomUsbBackend& backend) : backend_(backend) {}
  ~ModelContext() override { backend_.contextDestroyed(); }

  rk::RKUsbDevice* getDeviceWithFd(int vid, int pid, const char* /*serial*/, int fd, int /*busnum*/,
                                   int /*devaddr*/) override {
    backend_.noteFd(fd);
    if (backend_.takeGetDeviceFailure()) return nullptr;
    rk::RKUsbDeviceDescriptor d;
    backend_.model().getDeviceDescriptor(&d);
    if (d.idVendor != vid || d.idProduct != pid) return nullptr;
    return new ModelDevice(backend_);
  }

 private:
  BootRomUsbBackend& backend_;
};

}  // namespace

int BootRomUsbBackend::init(rk::RKUsbContext** ctx, const char* usbfs) {
  // An injected failure returns before the counters and *ctx are touched, so it leaves no context
  // to release.
  const int err = failInit_.exchange(0);
  if (err < 0) return err;
  {
    // The string needs the lock, unlike the atomic counters below.
    std::lock_guard<std::mutex> lock(mutex_);
    lastUsbfs_ = usbfs ? usbfs : "(null)";
  }
  ++liveContexts_;
  ++contextsCreated_;
  *ctx = new ModelContext(*this);
  return 0;
}

std::string BootRomUsbBackend::lastUsbfs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastUsbfs_;
}

}  // namespace tarnel::bootrom
