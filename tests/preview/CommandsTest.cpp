// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the two command channels and the hex dump, against the in-process virtual camera.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uvcvideo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "VirtualEngine.h"
#include "camera/UVCCamera.h"
#include "camera/VirtualCamera.h"
#include "model/DeviceRecords.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

using virt::DeviceModel;
namespace cmd = virt::cmd;

// Drives the engine's hex dump, control commands and HID commands, then compares what the
// simulated camera recorded, the caller's buffer and the captured log. The fixtures connect the
// engine through a V4L2 video node or through USB alone, so the same SetCmd and SetCmdHid calls
// run over different transports. A fixture's rig holds camera and engine, and the V4L2 and USB
// fixtures clear the recorded commands after connecting, so that a test counts only its own. HID
// commands need setUpHid first, while control commands work as soon as the camera is connected.
// Faults and replies are planted in the model or camera before the call they are meant for.
TEST(ToHexTest, DumpsAtMost85BytesWithSeparators) {
  std::vector<char> data(100);
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i);
  // Exactly large enough for a capped dump: 85 x 3 = 255 characters and the terminating null. All
  // 100 input bytes would need 301.
  char out[256];
  UVCPreview::ToHEX(data.data(), 100, out);
  const std::string s(out);
  ASSERT_EQ(s.size(), 255u);  // 85 x (2 digits + separator)
  // Independent reference of the same rule.
  std::string expected;
  for (int k = 1; k <= 85; ++k) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", k - 1);
    expected += hex;
    // The test for 32 has to come before the one for 4, since every multiple of 32 is also a
    // multiple of 4. Bytes 32 and 64 are followed by a newline, bytes 4, 8 and 12 by a tab, and
    // bytes 1 to 3 by a space.
    expected += k % 32 == 0 ? '\n' : (k % 4 == 0 ? '\t' : ' ');
  }
  EXPECT_EQ(s, expected);
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 2);
  EXPECT_EQ(s.substr(0, 12), "00 01 02 03\t");
  // The buffer still holds the previous dump, so an empty string here proves that a length of 0
  // writes the terminator rather than leaving the buffer alone.
  UVCPreview::ToHEX(data.data(), 0, out);
  EXPECT_STREQ(out, "");
}

// V4L2 mode: engine on the virtual camera's video node.
class V4l2CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig.connectResult, 0);
    engine = rig.engine;
    ASSERT_NE(engine, nullptr);
    // An open video descriptor shows that the engine took the V4L2 path; the USB fixture requires
    // -1 here.
    ASSERT_NE(engine->videoFd(), -1);
    model().clearCommands();
  }
  DeviceModel& model() { return rig.model(); }
  // Must stay declared ahead of the references below: members are initialised in declaration
  // order, and those references are bound through the rig.
  test::VirtualEngine rig;
  virt::ScopedVirtualCamera& vc = rig.vc;
  UVCCamera& camera = rig.camera;
  UVCPreview* engine = nullptr;
};

TEST_F(V4l2CommandTest, SetSendsFirst64BytesOfLongerPayload) {
  test::LogCapture cap;
  std::vector<char> payload(100);
  for (int i = 0; i < 100; ++i) payload[i] = static_cast<char>(i + 1);
  payload[0] = 0;  // system command byte 0: no restart, no boot mode
  EXPECT_TRUE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, payload.data(), 100, UVCPreview::kCmdSet));
  const auto cmds = model().commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].channel, DeviceModel::Command::Control);
  EXPECT_EQ(cmds[0].id, cmd::kSystem);
  ASSERT_EQ(cmds[0].payload.size(), 64u);
  EXPECT_EQ(0, std::memcmp(cmds[0].payload.data(), payload.data(), 64));
  // The log gives the caller's length of 100, although 64 bytes were sent. The dump starts with 00
  // because byte 0 was overwritten, then goes on with 02 from the i + 1 pattern.
  EXPECT_TRUE(cap.contains("Fn:SetCmd ret:0 cmdid:18 SET lenth:100 buf:00 02 03 04\t"));
}

TEST_F(V4l2CommandTest, GetFillsAtMost64BytesOfTheCallersBuffer) {
  model().setSystemBytes({1, 2, 3, 4, 5});
  // The 0xEE fill marks untouched bytes: the 64-byte reply may replace bytes 0 to 63, and bytes 64
  // to 99 must still hold the mark.
  std::vector<char> buf(100, static_cast<char>(0xEE));
  EXPECT_TRUE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf.data(), 100, UVCPreview::kCmdGet));
  const auto cmds = model().commands();
  ASSERT_EQ(cmds.size(), 1u);
  ASSERT_EQ(cmds[0].reply.size(), 64u);
  EXPECT_EQ(0, std::memcmp(buf.data(), cmds[0].reply.data(), 64));
  EXPECT_EQ(buf[0], 1);
  for (int i = 64; i < 100; ++i) EXPECT_EQ(static_cast<uint8_t>(buf[i]), 0xEE) << i;
}

// A query interrupted by a signal never reached the camera: it is asked again.
TEST_F(V4l2CommandTest, InterruptedQueryIsRepeated) {
  test::LogCapture cap;
  model().setSystemBytes({1, 2, 3, 4, 5});
  vc.camera().interruptIoctl(UVCIOC_CTRL_QUERY, 3);
  std::vector<char> buf(5, 0);
  EXPECT_TRUE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf.data(), 5, UVCPreview::kCmdGet));
  EXPECT_EQ(buf, std::vector<char>({1, 2, 3, 4, 5}));
  // The camera records one command in total, so the interrupted attempts left no trace in the
  // model and the caller sees a single successful query.
  EXPECT_EQ(model().commands().size(), 1u);
  EXPECT_FALSE(cap.contains("2 Error:"));
}

TEST_F(V4l2CommandTest, FailedQueryIsLoggedByErrnoAndLeavesBufferUnchanged) {
  test::LogCapture cap;
  // The three failures reach different log branches: EIO and EINVAL have messages of their own,
  // while EBUSY falls to the general one that prints the number, 16 on Linux. All three make
  // SetCmd return false.
  model().failGet(cmd::kSystem, -EIO);
  std::vector<char> buf(8, 7);
  EXPECT_FALSE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf.data(), 8, UVCPreview::kCmdGet));
  EXPECT_TRUE(cap.contains("IO Error!"));
  EXPECT_FALSE(cap.contains("Fn:SetCmd"));
  // The buffer keeps its fill of 7, so a caller that ignores the result still sees its old
  // contents and no partial reply.
  EXPECT_EQ(buf, std::vector<char>(8, 7));
  vc.camera().failIoctl(UVCIOC_CTRL_QUERY, EINVAL);
  EXPECT_FALSE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf.data(), 8, UVCPreview::kCmdGet));
  EXPECT_TRUE(cap.contains("Read size Error!"));
  vc.camera().failIoctl(UVCIOC_CTRL_QUERY, EBUSY);
  EXPECT_FALSE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf.data(), 8, UVCPreview::kCmdGet));
  EXPECT_TRUE(cap.contains("2 Error:16"));
}

TEST_F(V4l2CommandTest, HidSetCarries61BytesAndTheCallersLengthByte) {
  ASSERT_EQ(engine->commands().setUpHid(), 0);
  ASSERT_NE(engine->commands().hidFd(), -1);
  struct Case {
    int len;
    size_t payloadBytes;  // what the camera takes, per the length byte (at most 61)
  };
  // The length travels in one byte, so 300 arrives as 300 - 256 = 44 and the camera takes 44
  // bytes. A length of 100 fits the byte but is cut to the 61 a report can carry, and 3 passes
  // unchanged.
  for (const Case c : {Case{100, 61}, Case{300, 44}, Case{3, 3}}) {
    // The cases share one model, so the previous case's command has to go before the count of 1
    // below can hold.
    model().clearCommands();
    std::vector<unsigned char> buf(static_cast<size_t>(std::max(c.len, 64)));
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i + 1);
    EXPECT_TRUE(engine->SetCmdHid(cmd::kColourSensor, buf.data(), c.len, UVCPreview::kCmdSet));
    const auto cmds = model().commands();
    ASSERT_EQ(cmds.size(), 1u) << c.len;
    EXPECT_EQ(cmds[0].channel, DeviceModel::Command::Hid);
    EXPECT_EQ(cmds[0].id, cmd::kColourSensor);
    ASSERT_EQ(cmds[0].payload.size(), c.payloadBytes) << c.len;
    EXPECT_EQ(0, std::memcmp(cmds[0].payload.data(), buf.data(), c.payloadBytes));
  }
}

// The number of bytes copied is the smallest of the reply's own length, the caller's length and
// 61. A reply of 10 into 64 gives 10, a reply of 40 into 20 gives 20, and 255 into 200 gives 61.
TEST_F(V4l2CommandTest, HidGetCopyIsLimitedByReplyLengthAndReport) {
  ASSERT_EQ(engine->commands().setUpHid(), 0);
  struct Case {
    uint8_t replyLength;
    int len;
    int copied;
  };
  // The last case: a reply claiming 255 bytes may fill only the 61 bytes a report holds.
  for (const Case c : {Case{10, 64, 10}, Case{40, 20, 20}, Case{255, 200, 61}}) {
    std::vector<uint8_t> report(64, 0);
    // A reply has three header bytes, 0xAA, the command id and the length, which leaves 64 - 3 =
    // 61 for data. Data starts at byte 3 and each byte holds its own index, hence the expected
    // value i + 3 below.
    report[0] = 0xAA;
    report[1] = cmd::kColourSensor;
    report[2] = c.replyLength;
    for (int i = 3; i < 64; ++i) report[i] = static_cast<uint8_t>(i);
    model().queueHidReport(report);
    // Larger than the 255 bytes a reply can claim, so a copy that ran too far would land in this
    // buffer and show as a changed 0xEE.
    std::vector<unsigned char> buf(256, 0xEE);
    EXPECT_TRUE(engine->SetCmdHid(cmd::kColourSensor, buf.data(), c.len, UVCPreview::kCmdGet));
    for (int i = 0; i < c.copied; ++i) EXPECT_EQ(buf[i], i + 3) << i;
    for (int i = c.copied; i < 256; ++i) ASSERT_EQ(buf[i], 0xEE) << "byte " << i << " len " << c.len;
  }
}

TEST_F(V4l2CommandTest, FrequentHidCommandsAreNotDumped) {
  ASSERT_EQ(engine->commands().setUpHid(), 0);
  test::LogCapture cap;
  unsigned char gain[3] = {1, 0x00, 0x01};
  EXPECT_TRUE(engine->SetCmdHid(cmd::kGmmGain, gain, 3, UVCPreview::kCmdSet));
  unsigned char matrix[4] = {3, 1, 0, 0};
  EXPECT_TRUE(engine->SetCmdHid(cmd::kColourSensor, matrix, 4, UVCPreview::kCmdSet));
  EXPECT_FALSE(cap.contains("Fn:SetCmdHid"));
  // Same command id and same first byte as the matrix above, but a different second byte and
  // length. This one must be logged, so the id alone does not silence a command.
  unsigned char other[2] = {3, 2};
  EXPECT_TRUE(engine->SetCmdHid(cmd::kColourSensor, other, 2, UVCPreview::kCmdSet));
  EXPECT_TRUE(cap.contains("Fn:SetCmdHid ret:0 cmdid:21 SET length:2 actual_length:0 buf:03 02 "));
}

// A foreign hidraw node beside the camera's; each test connects itself.
class NoHidrawMatchTest : public ::testing::Test {
 protected:
  // Connecting is put off so that a test can change the camera's hidraw behaviour first. The
  // options come from a lambda called on the spot because the foreign node has to be set before
  // the camera is built.
  test::VirtualEngine rig{test::VirtualEngine::connectLater, [] {
                            virt::VirtualCameraOptions o;
                            o.foreignHidrawNode = true;
                            return o;
                          }()};
  virt::ScopedVirtualCamera& vc = rig.vc;
};

TEST_F(NoHidrawMatchTest, HidCommandsFailWhileControlCommandsWork) {
  test::LogCapture cap;
  vc.camera().setNoHidrawMatch(true);
  ASSERT_EQ(rig.connect(), 0);
  UVCPreview* engine = rig.engine;
  // Finding no matching node is not reported as an error: the result is still 0, and only the
  // descriptor of -1 tells that the HID channel is absent.
  EXPECT_EQ(engine->commands().setUpHid(), 0);
  EXPECT_EQ(engine->commands().hidFd(), -1);
  EXPECT_TRUE(cap.contains("hid device name:hidraw1"));
  EXPECT_TRUE(cap.contains("hid device name:hidraw0"));
  EXPECT_TRUE(cap.contains("hid_fd:-1"));
  unsigned char payload[2] = {1, 2};
  EXPECT_FALSE(engine->SetCmdHid(cmd::kDataType, payload, 2, UVCPreview::kCmdSet));
  EXPECT_TRUE(cap.contains("mDeviceHandle or usb_devh is NULL"));
  char sys[5] = {};
  EXPECT_TRUE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, sys, 5, UVCPreview::kCmdGet));
  // Only the camera's video node stays open: the hidraw nodes were closed again.
  EXPECT_EQ(vc.camera().openFdCount(), 1);
}

TEST_F(NoHidrawMatchTest, ForeignNodeIsSkippedAndCameraNodeKept) {
  UVCCamera& camera = rig.camera;
  ASSERT_EQ(rig.connect(), 0);
  UVCPreview* engine = rig.engine;
  EXPECT_EQ(engine->commands().setUpHid(), 0);
  EXPECT_NE(engine->commands().hidFd(), -1);
  // The two descriptors are the video node and the camera's hidraw node, so the foreign node was
  // closed after being looked at. The release below must close both.
  EXPECT_EQ(vc.camera().openFdCount(), 2);
  camera.release();
  EXPECT_EQ(vc.camera().openFdCount(), 0);
}

// UVC mode: the engine on the virtual camera's USB device.
class UvcCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(rig.appFd, 0);
    ASSERT_EQ(rig.connectResult, 0);
    engine = rig.engine;
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->videoFd(), -1);
    model().clearCommands();
  }
  DeviceModel& model() { return rig.model(); }
  test::VirtualEngine rig{test::VirtualEngine::usbOnly(), 0x1234};
  virt::ScopedVirtualCamera& vc = rig.vc;
  UVCCamera& camera = rig.camera;
  UVCPreview* engine = nullptr;
};

TEST_F(UvcCommandTest, ControlRequestCarries64BytesAndShortTransferIsMinus99) {
  test::LogCapture cap;
  std::vector<char> payload(100, 0);
  EXPECT_TRUE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, payload.data(), 100, UVCPreview::kCmdSet));
  auto cmds = model().commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].payload.size(), 64u);

  // Ten of 64 bytes is a partial transfer, which SetCmd turns into -99 and false. The transfer of
  // 0 bytes further down gives the same -99 but a different log line.
  model().setShortTransfer(cmd::kSystem, 10);
  char buf[64] = {};
  EXPECT_FALSE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf, 64, UVCPreview::kCmdGet));
  EXPECT_TRUE(cap.contains("transfered bytes is smaller than data bytes:10 expected 64"));
  EXPECT_TRUE(cap.contains("Fn:SetCmd ret:-99 cmdid:18 GET"));

  model().setShortTransfer(cmd::kSystem, 0);
  EXPECT_FALSE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf, 64, UVCPreview::kCmdGet));
  // 0xa1 is a class request to an interface, device to host, and 129 is 0x81, the UVC GET_CUR
  // request.
  EXPECT_TRUE(cap.contains(
      "libusb_control_transfer failed, err=-99, ctrl->bInterfaceNumber=0, requestType=0xa1, req=129"));
  bool tagged = false;
  for (const auto& line : cap.lines())
    if (line.text.find("transfered bytes") != std::string::npos) tagged = line.tag == "libuvc/stream";
  EXPECT_TRUE(tagged);
}

// The camera answers class requests to extension unit 4 on video-control
// interface 0 (wIndex 0x0400) only, as the USB device does; the engine's
// commands must address it so.
TEST_F(UvcCommandTest, ControlRequestsReachOnlyUnitFourOfInterfaceZero) {
  struct Row {
    uint16_t index;
    bool answered;
  };
  // The high byte of wIndex is the unit and the low byte the interface. The refused rows therefore
  // vary one part at a time, 0x0401 the interface and 0x0500 the unit, and 0x0004 has the two
  // bytes swapped.
  for (const Row r :
       {Row{0x0400, true}, Row{0x0401, false}, Row{0x04FF, false}, Row{0x0500, false}, Row{0x0004, false}}) {
    SCOPED_TRACE(r.index);
    uint8_t block[64] = {};
    const int got = vc.camera().controlTransfer(
        nullptr, 0xA1, virt::kGetCur, static_cast<uint16_t>(cmd::kSystem << 8), r.index, block, 64, 0);
    if (r.answered) {
      EXPECT_EQ(got, 64);
    } else {
      EXPECT_LT(got, 0);
    }
  }
  char buf[8] = {};
  // The direct transfers above show that other addresses are refused, so success here means that
  // the engine addressed unit 4 on interface 0.
  EXPECT_TRUE(engine->SetCmd(engine->streamCtrl(), cmd::kSystem, buf, sizeof buf, UVCPreview::kCmdGet));
}

TEST_F(UvcCommandTest, HidChannelOverInterruptTransfers) {
  unsigned char payload[2] = {1, 2};
  test::LogCapture cap;
  // Before the HID interface is claimed there is no endpoint to talk to.
  engine->commands().setUpHid();
  EXPECT_EQ(engine->commands().hidInterface(), virt::VirtualCamera::kHidInterface);
  EXPECT_EQ(engine->commands().hidEndpointIn(), virt::VirtualCamera::kHidEndpointIn);
  EXPECT_EQ(engine->commands().hidEndpointOut(), virt::VirtualCamera::kHidEndpointOut);
  // On Linux, libusb cannot claim an interface that a kernel driver still holds, so the driver has
  // to be detached before the claim checked next.
  EXPECT_TRUE(vc.camera().kernelDriverDetached());
  EXPECT_EQ(vc.camera().claimedInterfaces().count(virt::VirtualCamera::kHidInterface), 1u);
  EXPECT_TRUE(engine->SetCmdHid(cmd::kDataType, payload, 2, UVCPreview::kCmdSet));
  auto cmds = model().commands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].channel, DeviceModel::Command::Hid);
  EXPECT_TRUE(cap.contains("Fn:SetCmdHid ret:0 cmdid:7 SET length:2 actual_length:64 buf:01 02 "));

  // A GET reply with another command id is refused.
  std::vector<uint8_t> wrong(64, 0);
  wrong[0] = 0xAA;
  // The marker is the expected 0xAA, and the id 9 differs from the requested 7, so the mismatched
  // id is what gets the reply refused.
  wrong[1] = 9;
  wrong[2] = 1;
  model().queueHidReport(wrong);
  unsigned char buf[8] = {};
  EXPECT_FALSE(engine->SetCmdHid(cmd::kDataType, buf, 8, UVCPreview::kCmdGet));
  EXPECT_TRUE(cap.contains("HidDebug: Fn:SetCmdHid getting data error"));
}

TEST_F(UvcCommandTest, ClaimFailureSkipsTheInterface) {
  test::LogCapture cap;
  vc.camera().failClaim(-6);
  engine->commands().setUpHid();
  EXPECT_TRUE(cap.contains("HidDebug: can't claim interface 2: -6"));
  // An output endpoint of 0 means none was recorded: the interface whose claim failed must not
  // leave its endpoint behind for later commands.
  EXPECT_EQ(engine->commands().hidEndpointOut(), 0);
}

}  // namespace
}  // namespace tarnel
