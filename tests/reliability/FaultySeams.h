// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Transport faults over the virtual camera: failing, short, stalled and vanished video nodes and USB devices.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "camera/VirtualCamera.h"

namespace tarnel::test {

// Sits between the engine and a VirtualCamera on both seams (install() makes
// it the process's system calls and USB backend; the destructor puts the
// virtual camera back). Every switch may be flipped while frames stream.
class FaultySeams : public SystemCalls, public UsbBackend {
 public:
  explicit FaultySeams(virt::VirtualCamera& inner) : inner_(inner) {}
  ~FaultySeams() override;
  void install();

  // Every composite frame arrives cut to a pseudo-random length (V4L2: the
  // dequeued buffer's byte count; UVC: the frame handed to the callback).
  std::atomic<bool> shortFrames{false};
  // The node never becomes readable (V4L2); the USB stream delivers nothing (UVC).
  std::atomic<bool> stalled{false};
  // Waiting for the node fails with this errno (0: off).
  std::atomic<int> selectError{0};
  // The device is gone: calls on the camera's descriptors fail with ENODEV
  // (the node still polls readable, as a disconnected node does), USB
  // transfers with LIBUSB_ERROR_NO_DEVICE, the USB stream delivers nothing.
  std::atomic<bool> gone{false};
  // USB interrupt transfers block: without a timeout until unstallHid(), with
  // one until it runs out (LIBUSB_ERROR_TIMEOUT).
  void stallHid(bool on);
  int blockedHidTransfers() const { return blockedHid_.load(); }

  // ---- SystemCalls ----
  int open(const char* path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override;
  int munmap(void* addr, size_t length) override;
  int waitReadable(int fd, int timeoutMs) override;
  ssize_t read(int fd, void* buf, size_t count) override;
  ssize_t write(int fd, const void* buf, size_t count) override;
  bool listDirectory(const char* path, std::vector<std::string>* names) override;
  int stat(const char* path, struct ::stat* st) override;
  bool readFile(const char* path, std::string* content) override;

  // ---- UsbBackend ----
  int init(uvc_context** ctx) override;
  void exit(uvc_context* ctx) override;
  int getDeviceWithFd(uvc_context* ctx, uvc_device** dev, int vid, int pid, const char* serial, int fd,
                      int busnum, int devaddr) override;
  int open(uvc_device* dev, uvc_device_handle** devh) override;
  void close(uvc_device_handle* devh) override;
  void unrefDevice(uvc_device* dev) override;
  int getStreamCtrlFormatSizeFps(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, int format, int width,
                                 int height, int minFps, int maxFps) override;
  int startStreaming(uvc_device_handle* devh, uvc_stream_ctrl* ctrl, uvc_frame_callback_t cb, void* user,
                     float bandwidth, uint8_t flags) override;
  void stopStreaming(uvc_device_handle* devh) override;
  bool hasUsbHandle(uvc_device_handle* devh) override;
  int controlTransfer(uvc_device_handle* devh, uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                      uint16_t wIndex, unsigned char* data, uint16_t wLength,
                      unsigned int timeoutMs) override;
  int getActiveConfig(uvc_device_handle* devh, UsbConfigInfo* out) override;
  int kernelDriverActive(uvc_device_handle* devh, int iface) override;
  int detachKernelDriver(uvc_device_handle* devh, int iface) override;
  int claimInterface(uvc_device_handle* devh, int iface) override;
  int releaseInterface(uvc_device_handle* devh, int iface) override;
  int interruptTransfer(uvc_device_handle* devh, unsigned char endpoint, unsigned char* data, int length,
                        int* transferred, unsigned int timeoutMs) override;

 private:
  static void streamTrampoline(uvc_frame* frame, void* user);
  uint32_t nextCut(uint32_t bytes);

  virt::VirtualCamera& inner_;
  std::atomic<uint32_t> rng_{12345};
  uvc_frame_callback_t cb_ = nullptr;
  void* user_ = nullptr;
  std::mutex hidMutex_;
  std::condition_variable hidCond_;
  bool hidStalled_ = false;
  std::atomic<int> blockedHid_{0};
  bool installed_ = false;
};

}  // namespace tarnel::test
