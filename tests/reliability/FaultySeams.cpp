// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Transport faults over the virtual camera: failing, short, stalled and vanished video nodes and USB devices.
#include "FaultySeams.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tarnel::test {

namespace {
// Wraps a virtual camera behind the system call and USB interfaces, forwarding calls to it unless
// a fault switch asks for a failure, a delay or a shorter frame. Dequeued buffers are altered on
// the way back through ioctl, while USB frames pass through a trampoline that drops or cuts them
// before the application's callback. The fault switches are atomics read on each call, and the
// interrupt stall uses a mutex and condition variable so blocked transfers can be woken. install()
// must run before the process's calls arrive here.
constexpr int kLibusbNoDevice = -4;  // LIBUSB_ERROR_NO_DEVICE
constexpr int kLibusbTimeout = -7;   // LIBUSB_ERROR_TIMEOUT
}  // namespace

// Ends the stall first, because a transfer waiting without a timeout would otherwise stay blocked.
// The virtual camera is put back only if install() ran, so an object that was never installed
// leaves the process's current seams alone.
FaultySeams::~FaultySeams() {
  stallHid(false);
  if (installed_) inner_.install();
}

void FaultySeams::install() {
  setSystemCalls(this);
  setUsbBackend(this);
  installed_ = true;
}

void FaultySeams::stallHid(bool on) {
  {
    // The flag changes under the mutex that waiters hold while testing it, so a release cannot
    // slip in between a waiter's test and its sleep.
    std::lock_guard<std::mutex> lock(hidMutex_);
    hidStalled_ = on;
  }
  hidCond_.notify_all();
}

// Xorshift generator: the nonzero seed matters, since zero would map to itself forever. The
// remainder is always below a nonzero `bytes`, so a cut frame is strictly shorter and may be
// empty. From the seed 12345 the first state is 3336926330, which cuts 1000 bytes to 330.
uint32_t FaultySeams::nextCut(uint32_t bytes) {
  uint32_t x = rng_.load();
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  rng_ = x;
  return bytes == 0 ? 0 : x % bytes;
}

// ---- SystemCalls: the camera's descriptors are the ones the virtual camera handed out ----

int FaultySeams::open(const char* path, int flags) {
  if (gone) {
    errno = ENODEV;
    return -1;
  }
  return inner_.open(path, flags);
}
int FaultySeams::close(int fd) { return inner_.close(fd); }  // closing a vanished node still works

int FaultySeams::ioctl(int fd, unsigned long request, void* arg) {
  if (gone) {
    errno = ENODEV;
    return -1;
  }
  const int r = inner_.ioctl(fd, request, arg);
  // Only a successful dequeue has a filled buffer to shorten; the image data stays as it was and
  // just the reported length shrinks.
  if (r == 0 && request == VIDIOC_DQBUF && shortFrames) {
    auto* b = static_cast<v4l2_buffer*>(arg);
    b->bytesused = nextCut(b->bytesused);
  }
  return r;
}

void* FaultySeams::mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return inner_.mmap(addr, length, prot, flags, fd, offset);
}
int FaultySeams::munmap(void* addr, size_t length) { return inner_.munmap(addr, length); }

// The order sets precedence: an injected errno wins over a vanished node, which wins over a stall.
// A stall sleeps for the whole timeout and then returns 0, the timeout result, so clearing the
// switch takes effect on the next call.
int FaultySeams::waitReadable(int fd, int timeoutMs) {
  if (const int err = selectError.load()) {
    errno = err;
    return -1;
  }
  if (gone) return 1;  // a disconnected node polls with an error condition, seen as readable
  if (stalled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  return inner_.waitReadable(fd, timeoutMs);
}

ssize_t FaultySeams::read(int fd, void* buf, size_t count) {
  if (gone) {
    errno = ENODEV;
    return -1;
  }
  return inner_.read(fd, buf, count);
}
ssize_t FaultySeams::write(int fd, const void* buf, size_t count) {
  if (gone) {
    errno = ENODEV;
    return -1;
  }
  return inner_.write(fd, buf, count);
}
// Directory and file lookups ignore the fault switches, so a vanished node can still be listed
// while opening it fails with ENODEV.
bool FaultySeams::listDirectory(const char* path, std::vector<std::string>* names) {
  return inner_.listDirectory(path, names);
}
int FaultySeams::stat(const char* path, struct ::stat* st) { return inner_.stat(path, st); }
bool FaultySeams::readFile(const char* path, std::string* content) { return inner_.readFile(path, content); }

// ---- UsbBackend ----

// The objects the virtual camera makes carry the backend that serves them:
// they are pointed at this one, so that every later call passes through here.
int FaultySeams::init(uvc_context** ctx) {
  const int r = inner_.init(ctx);
  if (r == 0 && *ctx != nullptr) (*ctx)->backend = this;
  return r;
}
void FaultySeams::exit(uvc_context* ctx) { inner_.exit(ctx); }
int FaultySeams::getDeviceWithFd(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* serial,
                                 int fd, int busnum, int devaddr) {
  const int r = inner_.getDeviceWithFd(ctx, dev, vid, pid, serial, fd, busnum, devaddr);
  if (r == 0 && *dev != nullptr) (*dev)->backend = this;
  return r;
}
int FaultySeams::open(uvc_device* dev, uvc_device_handle** devh) {
  const int r = inner_.open(dev, devh);
  if (r == 0 && *devh != nullptr) (*devh)->backend = this;
  return r;
}
// Teardown is forwarded even when the device is gone, so the virtual camera can still clean up
// what it handed out.
void FaultySeams::close(uvc_device_handle* devh) { inner_.close(devh); }
void FaultySeams::unrefDevice(uvc_device* dev) { inner_.unrefDevice(dev); }
int FaultySeams::getStreamCtrlFormatSizeFps(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, int format,
                                            int width, int height, int minFps, int maxFps) {
  if (gone) return kLibusbNoDevice;
  return inner_.getStreamCtrlFormatSizeFps(devh, ctrl, format, width, height, minFps, maxFps);
}

void FaultySeams::streamTrampoline(uvc_frame* frame, void* user) {
  auto* self = static_cast<FaultySeams*>(user);
  if (self->gone || self->stalled) return;
  if (self->shortFrames) {
    // Copies the frame header only, so the virtual camera's own frame keeps its full length while
    // the pixel data remains shared. Both byte counts are set to the same cut length.
    uvc_frame cut = *frame;
    cut.actual_bytes = self->nextCut(static_cast<uint32_t>(frame->actual_bytes));
    cut.data_bytes = cut.actual_bytes;
    self->cb_(&cut, self->user_);
    return;
  }
  self->cb_(frame, self->user_);
}

int FaultySeams::startStreaming(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb,
                                void* user, float bandwidth, uint8_t flags) {
  if (gone) return kLibusbNoDevice;
  // Stored before the stream starts, because the first frame may reach the trampoline before
  // startStreaming returns. There is one slot, so a second start replaces the first callback.
  cb_ = cb;
  user_ = user;
  return inner_.startStreaming(devh, ctrl, &FaultySeams::streamTrampoline, this, bandwidth, flags);
}
void FaultySeams::stopStreaming(uvc_device_handle* devh) { inner_.stopStreaming(devh); }
bool FaultySeams::hasUsbHandle(uvc_device_handle* devh) { return inner_.hasUsbHandle(devh); }

int FaultySeams::controlTransfer(uvc_device_handle* devh, uint8_t bmRequestType, uint8_t bRequest,
                                 uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                 unsigned int timeoutMs) {
  if (gone) return kLibusbNoDevice;
  return inner_.controlTransfer(devh, bmRequestType, bRequest, wValue, wIndex, data, wLength, timeoutMs);
}
int FaultySeams::getActiveConfig(uvc_device_handle* devh, UsbConfigInfo* out) {
  if (gone) return kLibusbNoDevice;
  return inner_.getActiveConfig(devh, out);
}
int FaultySeams::kernelDriverActive(uvc_device_handle* devh, int iface) {
  if (gone) return kLibusbNoDevice;
  return inner_.kernelDriverActive(devh, iface);
}
int FaultySeams::detachKernelDriver(uvc_device_handle* devh, int iface) {
  if (gone) return kLibusbNoDevice;
  return inner_.detachKernelDriver(devh, iface);
}
int FaultySeams::claimInterface(uvc_device_handle* devh, int iface) {
  if (gone) return kLibusbNoDevice;
  return inner_.claimInterface(devh, iface);
}
int FaultySeams::releaseInterface(uvc_device_handle* devh, int iface) {
  if (gone) return kLibusbNoDevice;
  return inner_.releaseInterface(devh, iface);
}

int FaultySeams::interruptTransfer(uvc_device_handle* devh, unsigned char endpoint, unsigned char* data,
                                   int length, int* transferred, unsigned int timeoutMs) {
  if (gone) return kLibusbNoDevice;
  {
    std::unique_lock<std::mutex> lock(hidMutex_);
    if (hidStalled_) {
      // Counted while the transfer waits, so a test can confirm that one is really blocked before
      // it acts.
      ++blockedHid_;
      bool released;
      // Zero means no time limit in libusb, whereas passing it to wait_for would expire at once,
      // hence the separate untimed wait.
      if (timeoutMs == 0) {
        hidCond_.wait(lock, [this] { return !hidStalled_; });
        released = true;
      } else {
        released =
            hidCond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !hidStalled_; });
      }
      --blockedHid_;
      if (!released) {
        if (transferred != nullptr) *transferred = 0;
        return kLibusbTimeout;
      }
    }
  }
  // Reached with the mutex already released, so a slow transfer does not hold up stallHid() or
  // other transfers.
  return inner_.interruptTransfer(devh, endpoint, data, length, transferred, timeoutMs);
}

}  // namespace tarnel::test
