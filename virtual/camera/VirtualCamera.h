// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// In-process virtual camera: the system-call and USB seams on top of the device model.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/DeviceModel.h"
#include "transport/SystemCalls.h"
#include "transport/UsbBackend.h"

namespace tarnel::virt {

// What the fake "/dev/" holds besides the camera's own nodes, and how the camera behaves.
struct VirtualCameraOptions {
  bool videoNode = true;           // /dev/video0: char device, modalias usb:v<VID>p0103...
  bool hidrawNode = true;          // /dev/hidraw0: the camera's HID node
  bool foreignHidrawNode = false;  // /dev/hidraw1 of another vendor, listed before hidraw0
  bool nodeWithoutDigit = false;   // /dev/video-meta, listed first
  bool pciNode = false;            // /dev/video5 with a PCI modalias, listed first
  bool nodeRefusingGFmt = false;   // /dev/video3: camera modalias, refuses VIDIOC_G_FMT, listed first
  uint32_t grantedBuffers = 4;     // buffers VIDIOC_REQBUFS grants at most
  std::chrono::microseconds framePeriod{2000};  // pace of composite frames (fast for tests)
  bool usbHidInterface = true;                  // the USB configuration carries the HID interface (class 3)
  // A HID GET (hidraw read, interrupt IN) waits at most this long for a report.
  // A real camera blocks without limit; the bound keeps a broken test from hanging.
  std::chrono::milliseconds hidReadWait{1000};
  // When set, composite frames come from here instead of the device model (a
  // recording played as the camera, recording/PlaybackCamera.h). Returns
  // false when it has no frame: the stream idles for a frame period.
  std::function<bool(std::vector<uint8_t>* frame)> frameSource;
};

// Implements both seams. install() makes it the process's system calls and
// USB backend (tests: ScopedVirtualCamera). Thread-safe.
class VirtualCamera : public SystemCalls, public UsbBackend {
 public:
  explicit VirtualCamera(DeviceModel& model, VirtualCameraOptions options = {});
  ~VirtualCamera() override;
  VirtualCamera(const VirtualCamera&) = delete;
  VirtualCamera& operator=(const VirtualCamera&) = delete;

  // Routes the system calls and the USB calls to this camera. Cameras
  // installed one over the other stack: uninstalling one gives the calls back
  // to the camera installed before it (the real system below the first), so
  // a camera still in use by an open engine keeps answering that engine.
  void install();
  void uninstall();
  DeviceModel& model() { return model_; }

  // ---- Faults ----
  // Every ioctl `request` on a video node fails with `err` (0 clears).
  void failIoctl(unsigned long request, int err);
  // The next `times` ioctl `request`s on a video node fail with EINTR, as a
  // call interrupted by a signal does, before they reach the device.
  void interruptIoctl(unsigned long request, int times);
  // The hidraw nodes answer HIDIOCGRAWINFO with another vendor: no node matches.
  void setNoHidrawMatch(bool on);
  // Opening a hidraw node fails with `err` (0 clears).
  void failHidrawOpen(int err);
  // UVC stream negotiation fails with `err` (0 clears).
  void failNegotiation(int err);
  // UVC: no device behind the descriptor / open fails / claim or detach fails.
  void failGetDevice(int err);
  void failOpen(int err);
  void failClaim(int err);
  void failDetach(int err);
  // UVC: the device handle has no USB handle.
  void setNoUsbHandle(bool on);
  // The camera is unplugged, for good: its nodes vanish from "/dev/" and
  // sysfs, every call on a descriptor still open fails with ENODEV (a wait
  // for a frame reports the node readable, as the driver's poll does), the
  // USB stream stops and every USB call fails with LIBUSB_ERROR_NO_DEVICE.
  void unplug();
  // The camera leaves the bus once it has served `frames` composite frames
  // (0: at once), as an unplugged camera does: the video node fails
  // VIDIOC_DQBUF with ENODEV, the USB stream sends nothing more, and HID and
  // control requests fail.
  void unplugAfter(uint64_t frames);
  bool unplugged() const;  // either of the two has happened

  // ---- Observations ----
  int openFdCount() const;      // fake descriptors currently open
  bool videoStreaming() const;  // VIDIOC_STREAMON seen and not STREAMOFF
  int negotiations() const;     // UVC negotiations made
  int lastNegotiatedFormat() const;
  bool usbStreaming() const;
  uint64_t framesServed() const;  // composite frames handed out (both modes)
  std::set<int> claimedInterfaces() const;
  bool kernelDriverDetached() const;
  std::vector<std::string> openedPaths() const;  // every path opened, in order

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

  static constexpr int kHidInterface = 2;
  static constexpr unsigned char kHidEndpointIn = 0x83;
  static constexpr unsigned char kHidEndpointOut = 0x04;
  static constexpr size_t kV4l2BufferBytes = 4032000;

 private:
  enum class NodeKind { Video, Hidraw };
  struct Node {
    std::string name;
    NodeKind kind;
    std::string modalias;  // video nodes
    bool refusesGFmt = false;
    uint16_t vendor = 0;  // hidraw nodes
    uint16_t product = 0;
  };
  struct Buffer {
    std::vector<uint8_t> bytes;
    bool queued = false;
    uint32_t bytesused = 0;
    uint32_t sequence = 0;
  };
  struct OpenFile {
    const Node* node;
  };

  const Node* findNode(const std::string& path) const;
  int videoIoctl(int fd, unsigned long request, void* arg, const Node& node);
  bool frameDueLocked(std::chrono::steady_clock::time_point now) const;
  void streamLoop(uvc_device_handle* devh);
  int waitHidReport(uint8_t* report, size_t size);
  // 0 when fd is an open hidraw node of a camera still there; else EBADF
  // or ENODEV, what a read or write of it fails with.
  int hidrawError(int fd) const;

  DeviceModel& model_;
  const VirtualCameraOptions options_;
  std::vector<Node> nodes_;

  mutable std::mutex mutex_;
  std::map<int, OpenFile> files_;
  int nextFd_ = 1000;
  std::vector<std::string> openedPaths_;
  std::map<unsigned long, int> ioctlFaults_;
  std::map<unsigned long, int> ioctlInterrupts_;  // calls still to interrupt, per request
  bool noHidrawMatch_ = false;
  int hidrawOpenFault_ = 0;
  uint32_t pixWidth_ = 1920, pixHeight_ = 1080, pixFormat_ = 0, bytesPerLine_ = 0, sizeImage_ = 0;
  std::vector<Buffer> buffers_;
  int mapped_ = 0;
  int bufferOwner_ = -1;  // descriptor that requested the buffers
  bool streaming_ = false;
  std::chrono::steady_clock::time_point nextFrame_{};
  uint32_t v4l2Sequence_ = 0;

  int negotiationFault_ = 0, getDeviceFault_ = 0, openFault_ = 0, claimFault_ = 0, detachFault_ = 0;
  bool noUsbHandle_ = false;
  int negotiations_ = 0;
  int lastFormat_ = 0;
  std::set<int> claimed_;
  bool detached_ = false;

  // UVC streaming thread.
  std::thread streamThread_;
  std::atomic<bool> streamRun_{false};
  uvc_frame_callback_t streamCb_ = nullptr;
  void* streamUser_ = nullptr;
  std::atomic<uint64_t> framesServed_{0};
  std::atomic<bool> unplugged_{false};
  static constexpr uint64_t kNeverUnplugged = ~uint64_t{0};
  std::atomic<uint64_t> unplugAfter_{kNeverUnplugged};
  bool installed_ = false;
  VirtualCamera* below_ = nullptr;  // the camera installed before this one, while installed
  void unlink();
};

// Installs a virtual camera for the lifetime of the object (tests, tools).
class ScopedVirtualCamera {
 public:
  explicit ScopedVirtualCamera(VirtualCameraOptions options = {}) : camera_(model_, options) {
    camera_.install();
  }
  ~ScopedVirtualCamera() { camera_.uninstall(); }
  VirtualCamera& camera() { return camera_; }
  DeviceModel& model() { return model_; }

 private:
  DeviceModel model_;
  VirtualCamera camera_;
};

}  // namespace tarnel::virt
