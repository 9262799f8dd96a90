// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// nativeSetPreviewSize in V4L2 mode against a video node that fails one step of the set-up:
// the result and the one line that names the step.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "jni/NativeMethods.h"
#include "transport/SystemCalls.h"

namespace tarnel {
namespace {

// The virtual camera's video node with one fault: an ioctl that fails from
// its n-th call on, capability bits taken away, or an mmap that fails.
// Installed over the camera for its lifetime.
class FaultyNode : public SystemCalls {
 public:
  explicit FaultyNode(virt::VirtualCamera& inner) : inner_(inner) { setSystemCalls(this); }
  ~FaultyNode() override { inner_.install(); }

  unsigned long failRequest = 0;
  int failFromCall = 0;  // calls of failRequest that still succeed
  int failErrno = 0;
  uint32_t clearCaps = 0;
  int failMmapAt = -1;  // index of the mmap call that fails

  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request == failRequest && calls_++ >= failFromCall) {
      errno = failErrno;
      return -1;
    }
    const int r = inner_.ioctl(fd, request, arg);
    if (r == 0 && request == VIDIOC_QUERYCAP) static_cast<v4l2_capability*>(arg)->capabilities &= ~clearCaps;
    return r;
  }
  void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) override {
    if (mmaps_++ == failMmapAt) {
      errno = ENOMEM;
      return MAP_FAILED;
    }
    return inner_.mmap(addr, length, prot, flags, fd, offset);
  }
  int open(const char* path, int flags) override { return inner_.open(path, flags); }
  int close(int fd) override { return inner_.close(fd); }
  int munmap(void* addr, size_t length) override { return inner_.munmap(addr, length); }
  int waitReadable(int fd, int timeoutMs) override { return inner_.waitReadable(fd, timeoutMs); }
  ssize_t read(int fd, void* buf, size_t count) override { return inner_.read(fd, buf, count); }
  ssize_t write(int fd, const void* buf, size_t count) override { return inner_.write(fd, buf, count); }
  bool listDirectory(const char* path, std::vector<std::string>* names) override {
    return inner_.listDirectory(path, names);
  }
  int stat(const char* path, struct ::stat* st) override { return inner_.stat(path, st); }
  bool readFile(const char* path, std::string* content) override { return inner_.readFile(path, content); }

 private:
  virt::VirtualCamera& inner_;
  int calls_ = 0;
  int mmaps_ = 0;
};

using SetPreviewSize = jint (*)(JNIEnv*, jobject, jlong, jint, jint, jint, jint, jint, jfloat);

SetPreviewSize registeredSetPreviewSize() {
  const JNINativeMethod* table = nativeMethodTable();
  for (int i = 0; i < kNativeMethodCount; ++i)
    if (std::strcmp(table[i].name, "nativeSetPreviewSize") == 0)
      return reinterpret_cast<SetPreviewSize>(table[i].fnPtr);
  return nullptr;
}

// The messages of the captured lines, without the "[tid*file:line:func]:"
// prefix and the trailing newline.
std::vector<std::string> messages(const test::LogCapture& cap) {
  std::vector<std::string> out;
  for (const test::LogLine& line : cap.lines()) {
    EXPECT_EQ(line.prio, ANDROID_LOG_ERROR) << line.text;
    EXPECT_EQ(line.tag, "UVCPreview") << line.text;
    std::string text = line.text;
    const size_t prefix = text.find("]:");
    if (prefix != std::string::npos) text.erase(0, prefix + 2);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    out.push_back(text);
  }
  return out;
}

struct SetUpFault {
  const char* name;
  unsigned long failRequest;
  int failFromCall;
  int failErrno;
  uint32_t clearCaps;
  int failMmapAt;
  uint32_t grantedBuffers;
  int result;
  // The lines logged, "%d" standing for the node's descriptor.
  std::vector<std::string> logged;
};

std::string withFd(std::string text, int fd) {
  for (size_t at = text.find("%d"); at != std::string::npos; at = text.find("%d"))
    text.replace(at, 2, std::to_string(fd));
  return text;
}

// Every step of the buffer set-up that fails stops it with -99 and its own
// line; a refused format is only logged. The node reports the capabilities
// video capture | streaming | device caps (0x84000001).
TEST(PreviewSizeNativeTest, EachFailedSetUpStepLogsItsLine) {
  const SetUpFault faults[] = {
      {"no fault", 0, 0, 0, 0, -1, 4, 0, {"VIDIOC_QUERYBUF 4! "}},
      {"capability query", VIDIOC_QUERYCAP, 0, ENOTTY, 0, -1, 4, -99, {"%d is no V4L2 device, error:25"}},
      {"no video capture",
       0,
       0,
       0,
       V4L2_CAP_VIDEO_CAPTURE,
       -1,
       4,
       -99,
       {"%d(2214592512X) is no video capture device "}},
      {"no streaming",
       0,
       0,
       0,
       V4L2_CAP_STREAMING,
       -1,
       4,
       -99,
       {"%d(2147483649X) does not support streaming i/o "}},
      {"format read", VIDIOC_G_FMT, 0, EINVAL, 0, -1, 4, -99, {"VIDIOC_G_FMT "}},
      {"format refused",
       VIDIOC_S_FMT,
       0,
       EBUSY,
       0,
       -1,
       4,
       0,
       {"Error : videoFd:%d Setting Pixel Format errno:16", "VIDIOC_QUERYBUF 4! "}},
      {"buffer request",
       VIDIOC_REQBUFS,
       0,
       EINVAL,
       0,
       -1,
       4,
       -99,
       {"%d does not support memory mapping errno:22"}},
      {"three buffers granted", 0, 0, 0, 0, -1, 3, -99, {"Insufficient buffer memory on %d"}},
      {"third buffer query", VIDIOC_QUERYBUF, 2, EINVAL, 0, -1, 4, -99, {"VIDIOC_QUERYBUF "}},
      {"third buffer map", 0, 0, 0, 0, 2, 4, -99, {"mmap failed req.count:4 index:2 "}},
      {"second buffer queued", VIDIOC_QBUF, 1, EIO, 0, -1, 4, -99, {"VIDIOC_QBUF Failed! "}},
  };
  const SetPreviewSize setPreviewSize = registeredSetPreviewSize();
  ASSERT_NE(setPreviewSize, nullptr);
  for (const SetUpFault& f : faults) {
    SCOPED_TRACE(f.name);
    virt::VirtualCameraOptions options;
    options.grantedBuffers = f.grantedBuffers;
    test::VirtualEngine rig(options);
    UVCCamera& camera = rig.camera;
    ASSERT_EQ(rig.connectResult, 0);
    const int fd = camera.videoFd;
    ASSERT_GE(fd, 0);
    {
      FaultyNode node(rig.vc.camera());
      node.failRequest = f.failRequest;
      node.failFromCall = f.failFromCall;
      node.failErrno = f.failErrno;
      node.clearCaps = f.clearCaps;
      node.failMmapAt = f.failMmapAt;
      test::LogCapture cap;
      const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(&camera));
      EXPECT_EQ(setPreviewSize(nullptr, nullptr, handle, 640, 480, 1, 30, 0, 1.0f), f.result);
      std::vector<std::string> expected;
      for (const std::string& line : f.logged) expected.push_back(withFd(line, fd));
      EXPECT_EQ(messages(cap), expected);
    }
    EXPECT_EQ(camera.release(), 0);
    EXPECT_EQ(rig.vc.camera().openFdCount(), 0);
  }
}

}  // namespace
}  // namespace tarnel
