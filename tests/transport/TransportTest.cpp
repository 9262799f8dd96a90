// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the transport seam: the control request's result mapping, dispatch, kernel system calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "transport/SystemCalls.h"
#include "transport/UsbBackend.h"

namespace tarnel {
namespace {

// A backend whose control transfer answers as told and records its setup fields.
class StubBackend final : public UsbBackend {
 public:
  // Returned by controlTransfer as it stands: a byte count, or a negative error code.
  int answer = 0;
  // These fields hold the setup of the latest transfer only; each call overwrites them.
  uint8_t requestType = 0, request = 0;
  uint16_t value = 0, index = 0, length = 0;

  int init(uvc_context** ctx) override {
    *ctx = new uvc_context(this);
    return 0;
  }
  void exit(uvc_context* ctx) override { delete ctx; }
  int getDeviceWithFd(uvc_context*, uvc_device** dev, int, int, const char*, int, int, int) override {
    *dev = new uvc_device(this);
    return 0;
  }
  int open(uvc_device*, uvc_device_handle** devh) override {
    *devh = new uvc_device_handle(this);
    return 0;
  }
  void close(uvc_device_handle* devh) override { delete devh; }
  void unrefDevice(uvc_device* dev) override { delete dev; }
  int getStreamCtrlFormatSizeFps(uvc_device_handle*, uvc_stream_ctrl*, int, int, int, int, int) override {
    return 0;
  }
  int startStreaming(uvc_device_handle*, uvc_stream_ctrl*, uvc_frame_callback_t, void*, float,
                     uint8_t) override {
    return 0;
  }
  void stopStreaming(uvc_device_handle*) override {}
  bool hasUsbHandle(uvc_device_handle*) override { return true; }
  int controlTransfer(uvc_device_handle*, uint8_t t, uint8_t r, uint16_t v, uint16_t i, unsigned char*,
                      uint16_t l, unsigned int) override {
    requestType = t;
    request = r;
    value = v;
    index = i;
    length = l;
    return answer;
  }
  int getActiveConfig(uvc_device_handle*, UsbConfigInfo*) override { return 0; }
  int kernelDriverActive(uvc_device_handle*, int) override { return 0; }
  int detachKernelDriver(uvc_device_handle*, int) override { return 0; }
  int claimInterface(uvc_device_handle*, int) override { return 0; }
  int releaseInterface(uvc_device_handle*, int) override { return 0; }
  int interruptTransfer(uvc_device_handle*, unsigned char, unsigned char*, int, int*, unsigned int) override {
    return 0;
  }
};

struct ControlCase {
  int transferResult;
  int expected;
  std::string log;  // "" for none
};

class UsbControlTest : public ::testing::TestWithParam<ControlCase> {};

// A full transfer maps to 0 and a negative result passes through, so -9 stays -9. A short count
// such as 10 of 64 becomes -99, and so does a transfer of 0 bytes.
TEST_P(UsbControlTest, ResultMapping) {
  const ControlCase& c = GetParam();
  StubBackend stub;
  stub.answer = c.transferResult;
  // The handle names its backend directly, so nothing has to be installed with setUsbBackend().
  uvc_device_handle devh(&stub);
  uvc_stream_ctrl ctrl{};
  ctrl.bInterfaceNumber = 1;
  unsigned char block[64] = {};
  test::LogCapture cap;
  EXPECT_EQ(uvc_usb_control(&devh, &ctrl, 0x81, 18 << 8, 0x0400, block, 64), c.expected);
  // The request type follows from the top bit of the request: 0x81 has it set and gives 0xA1,
  // device to host, while 0x01 gives 0x21.
  EXPECT_EQ(stub.requestType, 0xA1);
  EXPECT_EQ(stub.request, 0x81);
  EXPECT_EQ(stub.value, 18 << 8);
  // The index arrives as passed; it is not rebuilt from the interface number in ctrl, which is 1
  // here and appears in the log text.
  EXPECT_EQ(stub.index, 0x0400);
  EXPECT_EQ(stub.length, 64);
  if (c.log.empty()) {
    EXPECT_TRUE(cap.lines().empty());
  } else {
    // This has to stop the test on a miss, because the next line uses the found position as an
    // index.
    ASSERT_TRUE(cap.contains(c.log)) << c.log;
    EXPECT_EQ(cap.lines()[static_cast<size_t>(cap.find(c.log))].tag, "libuvc/stream");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, UsbControlTest,
    ::testing::Values(
        ControlCase{64, 0, ""},
        ControlCase{10, -99, "transfered bytes is smaller than data bytes:10 expected 64"},
        ControlCase{
            0, -99,
            "libusb_control_transfer failed, err=-99, ctrl->bInterfaceNumber=1, requestType=0xa1, req=129"},
        ControlCase{
            -9, -9,
            "libusb_control_transfer failed, err=-9, ctrl->bInterfaceNumber=1, requestType=0xa1, req=129"}));

TEST(UsbControlTest, SetUsesHostToDeviceClassRequest) {
  StubBackend stub;
  stub.answer = 64;
  uvc_device_handle devh(&stub);
  unsigned char block[64] = {};
  EXPECT_EQ(uvc_usb_control(&devh, nullptr, 0x01, 5 << 8, 0x0400, block, 64), 0);
  EXPECT_EQ(stub.requestType, 0x21);
}

// The installed backend is consulted when the context is made. After that the context carries its
// own pointer, so the device request still reaches the stub, which puts itself into the new
// device.
TEST(UsbBackendTest, ObjectsKeepTheBackendThatMadeThem) {
  StubBackend stub;
  setUsbBackend(&stub);
  uvc_context* ctx = nullptr;
  ASSERT_EQ(uvc_init2(&ctx, nullptr), 0);
  setUsbBackend(nullptr);  // later calls on ctx still reach the stub
  EXPECT_EQ(ctx->backend, &stub);
  uvc_device* dev = nullptr;
  ASSERT_EQ(uvc_get_device_with_fd(ctx, &dev, 1, 2, nullptr, 3, 4, 5), 0);
  EXPECT_EQ(dev->backend, &stub);
  // The device goes before the context it came from; each of the two calls ends in a delete in the
  // stub.
  uvc_unref_device(dev);
  uvc_exit(ctx);
  EXPECT_EQ(uvc_init2(&ctx, &stub), UVC_ERROR_INVALID_PARAM);  // no caller-supplied USB context
  EXPECT_EQ(uvc_open(nullptr, nullptr), UVC_ERROR_INVALID_PARAM);
}

// The libusb/libuvc backend on this machine: a descriptor that is no USB
// device finds no camera, and the context is torn down cleanly.
TEST(LibuvcBackendTest, ForeignDescriptorFindsNoDevice) {
  uvc_context* ctx = nullptr;
  const int r = uvc_init2(&ctx, nullptr);
  // The skip comes before any use of ctx, so a machine where the library cannot start does not
  // count as a failure.
  if (r != 0) GTEST_SKIP() << "USB library unavailable here: " << r;
  // This relies on no backend being installed, so a test that installs one has to reset it to
  // null, as the one above does.
  EXPECT_EQ(ctx->backend, &libuvcBackend());
  const int fd = ::open("/dev/null", O_RDONLY);
  uvc_device* dev = nullptr;
  EXPECT_LT(uvc_get_device_with_fd(ctx, &dev, 0x2E1A, 0x0103, nullptr, fd, 250, 127), 0);
  // A failed lookup leaves the pointer null, so there is no device to release before the context
  // is closed.
  EXPECT_EQ(dev, nullptr);
  ::close(fd);
  uvc_exit(ctx);
  EXPECT_STRNE(uvc_strerror(UVC_ERROR_NOT_SUPPORTED), "");
}

TEST(LinuxSystemCallsTest, FilesDirectoriesAndStat) {
  char dir[] = "/tmp/tarnel-sys-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/modalias";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("usb:v2E1Ap0103d0100\n", f);
  std::fclose(f);
  SystemCalls& s = linuxSystemCalls();
  std::string content;
  ASSERT_TRUE(s.readFile(file.c_str(), &content));
  EXPECT_EQ(content, "usb:v2E1Ap0103d0100\n");
  std::vector<std::string> names;
  ASSERT_TRUE(s.listDirectory(dir, &names));
  // The listing holds just the one file, without the "." and ".." entries that a directory also
  // has.
  EXPECT_EQ(names, std::vector<std::string>{"modalias"});
  // The struct keyword is needed because stat also names a function.
  struct ::stat st {};
  EXPECT_EQ(s.stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(s.readFile((std::string(dir) + "/missing").c_str(), &content));
  // errno is read straight after the failing call, since any library call in between could change
  // it.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(s.listDirectory("/nonexistent-tarnel", &names));
  const int fd = s.open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(s.waitReadable(fd, 10), 1);  // a regular file is always readable
  char buf[4];
  // The file has 20 bytes, so a read of 4 is filled completely.
  EXPECT_EQ(s.read(fd, buf, 4), 4);
  EXPECT_EQ(s.close(fd), 0);
  // The file goes first because rmdir removes only an empty directory.
  std::remove(file.c_str());
  rmdir(dir);
  EXPECT_EQ(&sys(), &linuxSystemCalls());  // nothing installed
}

}  // namespace
}  // namespace tarnel
