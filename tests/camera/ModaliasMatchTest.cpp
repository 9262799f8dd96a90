// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Which video node the connection takes, decided by the node's USB modalias
// alone: the camera's vendor id and product 0x0103, in the shortest form the
// kernel writes. A stand-in for the system calls offers one node with a given
// modalias; a node it refuses leaves the connection to USB, which without a
// descriptor is refused (-6).
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "preview/UVCPreview.h"
#include "transport/SystemCalls.h"

namespace tarnel {
namespace {

constexpr int kNodeFd = 42;

class OneVideoNode : public SystemCalls {
 public:
  explicit OneVideoNode(std::string modalias) : modalias_(std::move(modalias)) {}
  int open(const char* path, int) override {
    if (std::string(path) != "/dev/video0") return fail(ENOENT);
    ++opens;
    return kNodeFd;
  }
  int close(int) override { return 0; }
  int ioctl(int fd, unsigned long request, void*) override {
    return fd == kNodeFd && request == VIDIOC_G_FMT ? 0 : fail(EINVAL);
  }
  void* mmap(void*, size_t, int, int, int, off_t) override { return reinterpret_cast<void*>(-1); }
  int munmap(void*, size_t) override { return 0; }
  int waitReadable(int, int) override { return 0; }
  ssize_t read(int, void*, size_t) override { return fail(EIO); }
  ssize_t write(int, const void*, size_t) override { return fail(EIO); }
  bool listDirectory(const char* path, std::vector<std::string>* names) override {
    if (std::string(path) != "/dev/") return false;
    *names = {"video0"};
    return true;
  }
  int stat(const char*, struct ::stat* st) override {
    *st = {};
    st->st_mode = S_IFCHR | 0600;
    return 0;
  }
  bool readFile(const char* path, std::string* content) override {
    if (std::string(path).find("video0") == std::string::npos) return false;
    *content = modalias_;
    return true;
  }
  int opens = 0;

 private:
  static int fail(int err) {
    errno = err;
    return -1;
  }
  std::string modalias_;
};

std::string hex4(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

TEST(ModaliasMatchTest, VendorAndProductBothDecide) {
  const std::string vendor = hex4(static_cast<int>(TARNEL_CAMERA_VENDOR_ID));
  const std::string other = hex4(static_cast<int>(TARNEL_CAMERA_VENDOR_ID) ^ 0x0101);
  struct Case {
    std::string modalias;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"usb:v" + vendor + "p0103d0100dcEFdsc02dp01ic0Eisc01ip00in00\n", true},
      {"usb:v" + vendor + "p0103", true},  // the shortest form: 14 characters
      {"usb:v" + other + "p0103d0100\n", false},
      {"usb:v" + vendor + "p0104d0100\n", false},
      {"usb:v" + vendor + "x0103d0100\n", false},
  };
  virt::VirtualCameraOptions o;
  o.videoNode = false;
  o.hidrawNode = false;
  virt::ScopedVirtualCamera vc(o);  // the USB side of the connection
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modalias);
    OneVideoNode node(c.modalias);
    setSystemCalls(&node);
    UVCCamera camera;
    EXPECT_EQ(camera.connect(0, 0, 0, 0, 0, nullptr), c.taken ? 0 : -6);
    EXPECT_EQ(camera.videoFd == kNodeFd, c.taken);
    EXPECT_EQ(node.opens, c.taken ? 1 : 0);
    camera.release();
    vc.camera().install();
  }
}

TEST(ModaliasMatchTest, SecondConnectOverAVideoNodeIsRefused) {
  virt::VirtualCameraOptions o;
  o.videoNode = false;
  o.hidrawNode = false;
  virt::ScopedVirtualCamera vc(o);
  OneVideoNode node("usb:v" + hex4(static_cast<int>(TARNEL_CAMERA_VENDOR_ID)) + "p0103d0100\n");
  setSystemCalls(&node);
  UVCCamera camera;
  ASSERT_EQ(camera.connect(0, 0, 0, 0, 0, nullptr), 0);
  UVCPreview* engine = camera.getPreviewObj();
  ASSERT_NE(engine, nullptr);
  // A descriptor this time: the engine on the node must still refuse a second open.
  EXPECT_EQ(camera.connect(TARNEL_CAMERA_VENDOR_ID, kCameraProductId, 7, 1, 2, "/dev/bus/usb/001/002"), -6);
  EXPECT_EQ(camera.getPreviewObj(), engine);
  EXPECT_EQ(camera.mDeviceHandle, nullptr);
  camera.release();
  vc.camera().install();
}

}  // namespace
}  // namespace tarnel
