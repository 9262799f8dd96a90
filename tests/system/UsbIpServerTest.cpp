// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Host tests of the USB/IP device server and the camera's USB device over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/DeviceModel.h"
#include "model/DeviceRecords.h"
#include "recording/PlaybackCamera.h"
#include "recording/Recording.h"
#include "usbip/CameraUsbDevice.h"
#include "usbip/UsbIpServer.h"

namespace tarnel::usbip {
namespace {

using Bytes = std::vector<uint8_t>;

// USB/IP header fields are in network byte order: 0x00010002 goes out as 00 01 00 02.
void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// actual is kept apart from data because an OUT answer reports a count with no bytes behind it.
// status is 0 or a negative errno value.
struct Reply {
  uint32_t command = 0, seqnum = 0;
  int32_t status = 0;
  uint32_t actual = 0;
  Bytes data;
};

// The kernel's end of the socket: sends commands and reads answers.
class Host {
 public:
  // The descriptor is borrowed; the test that made the socket pair closes it.
  explicit Host(int fd) : fd_(fd) {}
  void submit(uint32_t seq, bool in, uint8_t ep, uint32_t length, const Bytes& setup = Bytes(8, 0),
              const Bytes& out = {}) {
    // Every USB/IP command starts with a 48-byte header. Fields not set below, such as the
    // transfer flags and the packet count, stay zero.
    uint8_t h[48] = {};
    putBe32(h, UsbIpServer::kCmdSubmit);
    putBe32(h + 4, seq);
    // The device id: bus number in the upper half, device number in the lower.
    putBe32(h + 8, 0x10002);
    putBe32(h + 12, in ? 1 : 0);
    putBe32(h + 16, ep);
    putBe32(h + 24, length);
    // The setup packet fills the last 8 bytes and matters only for endpoint 0; the other endpoints
    // send the zero default. setup must hold at least 8 bytes.
    std::memcpy(h + 40, setup.data(), 8);
    send(h, 48);
    // OUT data follows its header directly on the stream.
    if (!out.empty()) send(out.data(), out.size());
  }
  void control(uint32_t seq, uint8_t type, uint8_t req, uint16_t value, uint16_t index, uint16_t length,
               const Bytes& out = {}) {
    // Bit 7 of the request type is the direction: 0x80 and 0xA1 read from the device, 0x00 and
    // 0x21 write to it.
    submit(seq, (type & 0x80) != 0, 0, length, setupBytes({type, req, value, index, length}), out);
  }
  // An unlink has a sequence number of its own, which its answer carries; the request to cancel is
  // named at offset 20.
  void unlink(uint32_t seq, uint32_t victim) {
    uint8_t h[48] = {};
    putBe32(h, UsbIpServer::kCmdUnlink);
    putBe32(h + 4, seq);
    putBe32(h + 20, victim);
    send(h, 48);
  }
  // withData must fit the direction of the request. Waiting for the data of an OUT answer would
  // block until the timeout, and leaving IN data unread would make the next header start in the
  // middle of it.
  Reply read(bool withData = true) {
    uint8_t h[48];
    EXPECT_TRUE(recvAll(h, 48));
    Reply r;
    r.command = be32(h);
    r.seqnum = be32(h + 4);
    r.status = int32_t(be32(h + 20));
    r.actual = be32(h + 24);
    if (withData && r.command == UsbIpServer::kRetSubmit && r.actual > 0 && r.status == 0) {
      r.data.resize(r.actual);
      EXPECT_TRUE(recvAll(r.data.data(), r.actual));
    }
    return r;
  }
  // An IN answer carries data; an OUT answer only the count.
  Reply readOut() { return read(false); }

 private:
  void send(const void* p, size_t n) { ASSERT_EQ(::write(fd_, p, n), ssize_t(n)); }
  bool recvAll(uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
      // A stream socket may hand over a message in pieces, so this loops until n bytes are in. End
      // of stream (0) and the receive timeout (-1) both count as failure.
      ssize_t r = ::read(fd_, p + done, n - done);
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }
  int fd_;
};

// sv[0] is the server's end and sv[1] the kernel's, which the tests drive through Host. run() gets
// its own thread because the tests block while reading its answers.
class UsbIpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A missing answer fails the read after a bound instead of hanging the suite.
    timeval bound{20, 0};
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    CameraUsbOptions o;
    // A frame each millisecond keeps the streaming tests short.
    o.framePeriod = std::chrono::microseconds(1000);
    device = std::make_unique<CameraUsbDevice>(model, o);
    server = std::make_unique<UsbIpServer>(sv[0], *device);
    thread = std::thread([this] { result = server->run(); });
  }
  void TearDown() override {
    ::close(sv[1]);  // the kernel side goes away: run() ends
    // PeerClosingEndsRunWithoutError joins the thread itself, and joining twice is an error.
    if (thread.joinable()) thread.join();
    // The server goes before the descriptor it was built on is closed.
    server.reset();
    ::close(sv[0]);
  }
  int sv[2] = {-1, -1};
  virt::DeviceModel model;
  std::unique_ptr<CameraUsbDevice> device;
  std::unique_ptr<UsbIpServer> server;
  std::thread thread;
  // Written by the server thread, so it may be read only after the join. -1 means run() has not
  // returned.
  int result = -1;
};

TEST_F(UsbIpServerTest, DescriptorsComeBackWithTheSeqnumAndTheAskedLength) {
  Host host(sv[1]);
  // Request 6 is GET_DESCRIPTOR, with the descriptor type in the high byte of the value: 1 device,
  // 2 configuration, 6 device qualifier.
  host.control(7, 0x80, 6, 0x0100, 0, 18);
  Reply r = host.read();
  EXPECT_EQ(r.command, UsbIpServer::kRetSubmit);
  EXPECT_EQ(r.seqnum, 7u);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.data.size(), 18u);
  EXPECT_EQ(r.data, device->deviceDescriptor());
  // Descriptor fields are little-endian, unlike the USB/IP header: the vendor id is in bytes 8 and
  // 9, the product id in 10 and 11.
  EXPECT_EQ(r.data[8] | r.data[9] << 8, TARNEL_CAMERA_VENDOR_ID);
  EXPECT_EQ(r.data[10] | r.data[11] << 8, 0x0103);
  host.control(8, 0x80, 6, 0x0200, 0, 9);  // the kernel first reads the configuration's head
  r = host.read();
  ASSERT_EQ(r.data.size(), 9u);
  // Bytes 2 and 3 hold the total length. It must give the full size even though only 9 bytes were
  // asked for, since the kernel sizes its second read by it.
  EXPECT_EQ(size_t(r.data[2] | r.data[3] << 8), device->configurationDescriptor().size());
  host.control(9, 0x80, 6, 0x0600, 0, 10);  // device qualifier: high speed only, stall
  r = host.read();
  // A stalled endpoint shows up as -EPIPE, with no data behind the header.
  EXPECT_EQ(r.status, -EPIPE);
  EXPECT_EQ(r.actual, 0u);
  host.control(10, 0x00, 9, 1, 0, 0);  // SET_CONFIGURATION: no data stage
  r = host.readOut();
  EXPECT_EQ(r.seqnum, 10u);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.actual, 0u);
}

TEST_F(UsbIpServerTest, ExtensionUnitRequestsReachTheModel) {
  Host host(sv[1]);
  // The selector is in the high byte of the value. Index 0x0400 means entity 4, the extension
  // unit, on interface 0.
  host.control(1, 0xA1, virt::kGetLen, virt::cmd::kMeasuringRange << 8, 0x0400, 2);
  Reply r = host.read();
  // The length is a little-endian 16-bit number: 64, 0 is 64.
  EXPECT_EQ(r.data, (Bytes{64, 0}));
  host.control(2, 0xA1, virt::kGetInfo, virt::cmd::kMeasuringRange << 8, 0x0400, 1);
  // Bit 0 says the control can be read, bit 1 that it can be set; 3 is both.
  EXPECT_EQ(host.read().data, Bytes{3});
  Bytes block(64, 0);
  // Bytes 1 and 2 carry the value, low byte first: 0x2C + 0x01 * 256 = 300, which the model must
  // report below.
  block[0] = 1;
  block[1] = 0x2C;
  block[2] = 0x01;
  host.control(3, 0x21, virt::kSetCur, virt::cmd::kBgThreshold << 8, 0x0400, 64, block);
  r = host.readOut();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.actual, 64u);
  // Read only after the answer has come in, so the server thread has handled the request by then.
  EXPECT_EQ(model.bgThreshold(), 300);
  // Another entity or the streaming interface's unknown selector stalls.
  host.control(4, 0xA1, virt::kGetCur, 1 << 8, 0x0300, 64);
  // Index 0x0300 above asked entity 3, not the extension unit.
  EXPECT_EQ(host.read().status, -EPIPE);
  // Index 0x0001 is the streaming interface itself, entity 0 on interface 1. The probe test shows
  // that it does answer selector 1.
  host.control(5, 0xA1, virt::kGetCur, 9 << 8, 0x0001, 34);
  EXPECT_EQ(host.read().status, -EPIPE);
}

TEST_F(UsbIpServerTest, ProbeAnswersTheFrameAndPayloadSizes) {
  Host host(sv[1]);
  host.control(1, 0xA1, 0x81 /* GET_CUR */, 1 << 8 /* probe */, 0x0001, 34);
  Reply r = host.read();
  // Has to stop the test on a short answer: the reads below go up to byte 25.
  ASSERT_EQ(r.data.size(), 34u);
  auto le32 = [&](size_t o) {
    return uint32_t(r.data[o] | r.data[o + 1] << 8 | r.data[o + 2] << 16 | r.data[o + 3] << 24);
  };
  EXPECT_EQ(r.data[2], 1);  // format
  EXPECT_EQ(r.data[3], 1);  // frame
  // In the probe block, offset 18 is the largest frame size and offset 22 the largest payload per
  // transfer. The host sizes its buffers by them.
  EXPECT_EQ(le32(18), CameraUsbDevice::kMaxFrameBytes);
  EXPECT_EQ(le32(22), CameraUsbDevice::kMaxPayload);
}

TEST_F(UsbIpServerTest, HidReportsGoOutOverTheInterruptEndpoint) {
  Host host(sv[1]);
  Bytes report(64, 0);
  report[0] = 0xAA;
  report[1] = virt::cmd::kGmmGain;
  report[2] = 3;
  report[3] = 1;
  // Bytes 4 and 5 hold the value, low byte first: 0x2C + 0x01 * 256 = 300.
  report[4] = 0x2C;
  report[5] = 0x01;
  // A non-control endpoint, so the setup bytes stay zero and the report travels as OUT data.
  host.submit(11, false, CameraUsbDevice::kHidOut, 64, Bytes(8, 0), report);
  Reply r = host.readOut();
  EXPECT_EQ(r.seqnum, 11u);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.actual, 64u);
  EXPECT_EQ(model.gmmGain(), 300);
}

TEST_F(UsbIpServerTest, PendingInRequestIsUnlinkedAndNeverAnswered) {
  Host host(sv[1]);
  // No HID report is waiting: the IN request stays pending (the device NAKs).
  host.submit(20, true, CameraUsbDevice::kHidIn, 64);
  // Cancels request 20 under the new number 21. The next message read must be the answer to 21,
  // which shows that 20 got none.
  host.unlink(21, 20);
  Reply r = host.read();
  EXPECT_EQ(r.command, UsbIpServer::kRetUnlink);
  EXPECT_EQ(r.seqnum, 21u);
  // -ECONNRESET says the request was cancelled while still pending.
  EXPECT_EQ(r.status, -ECONNRESET);
  // A report that arrives now answers a new request, not the cancelled one.
  model.queueHidReport(Bytes(64, 0x5A));
  host.submit(22, true, CameraUsbDevice::kHidIn, 64);
  r = host.read();
  EXPECT_EQ(r.command, UsbIpServer::kRetSubmit);
  // Had request 20 survived the unlink, it would have taken the queued report and 20 would stand
  // here.
  EXPECT_EQ(r.seqnum, 22u);
  EXPECT_EQ(r.data, Bytes(64, 0x5A));
  // Unlinking a request already answered reports 0.
  host.unlink(23, 22);
  r = host.read();
  EXPECT_EQ(r.command, UsbIpServer::kRetUnlink);
  // Status 0 tells the kernel that the unlink came too late and the normal answer has already been
  // sent.
  EXPECT_EQ(r.status, 0);
}

TEST_F(UsbIpServerTest, BulkPayloadsCarryWholeCompositeFramesWithFrameIdAndEndOfFrame) {
  Host host(sv[1]);
  // Collect two frames' worth of payloads.
  std::vector<Bytes> frames(1);
  // The frame id bit seen in each frame; -1 until that frame's first payload.
  int frameIds[2] = {-1, -1};
  uint32_t seq = 100;
  int complete = 0;
  // One request at a time, each answered by one payload, so payloads can be joined in arrival
  // order.
  while (complete < 2) {
    host.submit(seq, true, CameraUsbDevice::kStreamEndpoint, CameraUsbDevice::kMaxPayload);
    Reply r = host.read();
    ASSERT_EQ(r.seqnum, seq);
    ++seq;
    ASSERT_GE(r.data.size(), 2u);
    ASSERT_LE(r.data.size(), CameraUsbDevice::kMaxPayload);
    EXPECT_EQ(r.data[0], 2);        // header length
    EXPECT_TRUE(r.data[1] & 0x80);  // end of header
    const int fid = r.data[1] & 1;
    // The first payload sets the id for its frame, and the later ones must repeat it.
    if (frameIds[complete] < 0) frameIds[complete] = fid;
    EXPECT_EQ(fid, frameIds[complete]) << "frame id constant within a frame";
    // Only the bytes after the 2-byte payload header belong to the frame.
    frames.back().insert(frames.back().end(), r.data.begin() + 2, r.data.end());
    if (r.data[1] & 0x02) {  // end of frame
      ++complete;
      // Opens the buffer for the next frame. After the second frame an empty third one is left
      // over, which the checks below ignore.
      frames.emplace_back();
    } else {
      EXPECT_EQ(r.data.size(), CameraUsbDevice::kMaxPayload) << "only a frame's last payload is short";
    }
  }
  // A receiver that missed an end-of-frame mark can still tell from the changed id that a new
  // frame has begun.
  EXPECT_NE(frameIds[0], frameIds[1]) << "the frame id toggles";
  virt::DeviceModel reference;  // same defaults, same scene: the same composite frames
  EXPECT_EQ(frames[0], reference.nextCompositeFrame());
  // The reference makes its frames in order, so this also shows that no frame was skipped between
  // the two.
  EXPECT_EQ(frames[1], reference.nextCompositeFrame());
  EXPECT_LE(frames[0].size(), size_t(4032000));
}

TEST_F(UsbIpServerTest, WithoutHidInterfaceTheConfigurationHasTwoInterfaces) {
  CameraUsbOptions o;
  o.hidInterface = false;
  // This device is never served; only its descriptors are compared with those of the fixture's
  // device.
  CameraUsbDevice noHid(model, o);
  const Bytes& with = device->configurationDescriptor();
  const Bytes& without = noHid.configurationDescriptor();
  // Byte 4 of a configuration descriptor is the number of interfaces.
  EXPECT_EQ(with[4], 3);
  EXPECT_EQ(without[4], 2);
  // The HID interface accounts for the whole difference: interface descriptor 9, HID descriptor 9
  // and two endpoints of 7 bytes each, 32 in all.
  EXPECT_EQ(with.size() - without.size(), size_t(9 + 9 + 7 + 7));
  // The extension unit: id 4, 64 controls over 8 bitmap bytes, source terminal 1.
  bool found = false;
  // Descriptors lie end to end. The first byte of each is its length and so the step to the next;
  // the second is its type.
  for (size_t i = 0; i + 2 < with.size(); i += with[i]) {
    // 0x24 is a class-specific interface descriptor and 0x06 an extension unit. Its length is 24
    // fixed bytes + 1 source + 8 bitmap bytes = 33.
    if (with[i + 1] == 0x24 && with[i + 2] == 0x06 && with[i] == 33 && with[i + 3] == 4) {
      found = true;
      EXPECT_EQ(with[i + 20], 64);  // bNumControls
      EXPECT_EQ(with[i + 22], 1);   // baSourceID
      EXPECT_EQ(with[i + 23], 8);   // bControlSize
    }
    // A zero length would keep the walk on the same spot forever.
    ASSERT_GT(with[i], 0);
  }
  EXPECT_TRUE(found);
}

TEST(UsbIpIsoTest, IsochronousPacketsCarryOnePayloadEachCompactedWithTheirDescriptors) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  timeval bound{20, 0};
  ::setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  virt::DeviceModel model;
  CameraUsbOptions o;
  // The options go into the device's constructor, so this test builds its own device and server
  // instead of using the fixture's.
  o.isochronous = true;
  o.framePeriod = std::chrono::microseconds(1000);
  CameraUsbDevice device(model, o);
  UsbIpServer server(sv[0], device);
  std::thread t([&] { server.run(); });

  constexpr uint32_t kPackets = 4, kLen = CameraUsbDevice::kIsoPayload;
  // Built by hand because Host::submit() has no packet count. Offset 4 is the sequence number, 12
  // the direction (1 is IN), 16 the endpoint, 24 the whole buffer length and 32 the number of
  // packets.
  uint8_t h[48] = {};
  putBe32(h, UsbIpServer::kCmdSubmit);
  putBe32(h + 4, 5);
  putBe32(h + 12, 1);
  putBe32(h + 16, 1);
  putBe32(h + 24, kPackets * kLen);
  putBe32(h + 32, kPackets);
  uint8_t iso[kPackets * 16] = {};
  for (uint32_t k = 0; k < kPackets; ++k) {
    // Each packet has a 16-byte descriptor: offset, length, actual length, status. Packet 2 starts
    // at 2 * kLen; the last two fields are for the answer and stay zero.
    putBe32(iso + 16 * k, k * kLen);
    putBe32(iso + 16 * k + 4, kLen);
  }
  ASSERT_EQ(::write(sv[1], h, 48), 48);
  // The packet descriptors follow the header directly, since an IN request sends no data.
  ASSERT_EQ(::write(sv[1], iso, sizeof iso), ssize_t(sizeof iso));
  auto readAll = [&](uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::read(sv[1], p + done, n - done);
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  };
  uint8_t r[48];
  ASSERT_TRUE(readAll(r, 48));
  EXPECT_EQ(be32(r), UsbIpServer::kRetSubmit);
  EXPECT_EQ(be32(r + 4), 5u);
  EXPECT_EQ(be32(r + 20), 0u);
  EXPECT_EQ(be32(r + 32), kPackets);
  const uint32_t total = be32(r + 24);
  // The answer's order is header, data, packet descriptors. The data holds only the bytes really
  // sent, so its size is the actual length and not kPackets * kLen.
  Bytes data(total);
  ASSERT_TRUE(readAll(data.data(), total));
  Bytes desc(kPackets * 16);
  ASSERT_TRUE(readAll(desc.data(), desc.size()));
  uint32_t sum = 0;
  for (uint32_t k = 0; k < kPackets; ++k) {
    EXPECT_EQ(be32(&desc[16 * k]), k * kLen);  // offset as asked
    EXPECT_EQ(be32(&desc[16 * k + 4]), kLen);  // length as asked
    const uint32_t actual = be32(&desc[16 * k + 8]);
    EXPECT_LE(actual, kLen);
    if (actual > 0) {
      // sum is where this packet's data starts in the compacted buffer. With actual lengths 100,
      // 0, 50 the third packet starts at 100, although its offset field still says 2 * kLen. An
      // empty packet has no header to look at.
      EXPECT_EQ(data[sum], 2);  // each packet is one payload with its header
      EXPECT_TRUE(data[sum + 1] & 0x80);
    }
    sum += actual;
  }
  EXPECT_EQ(sum, total);
  // Four empty packets would pass every check above, so at least one must carry data.
  EXPECT_GT(total, 0u);
  EXPECT_EQ(device.configurationDescriptor()[4], 3);
  ::shutdown(sv[1], SHUT_RDWR);
  // run() returns once the socket is shut down; only then may the server, the device and the model
  // it uses go out of scope.
  t.join();
  ::close(sv[1]);
  ::close(sv[0]);
}

// A recording stands in for the device: the streaming endpoint carries the recorded composite
// frames byte for byte (round and round), and the model answers with the recording's header.
TEST(UsbIpPlaybackTest, RecordedFramesAreServedByteForByteAndTheModelAnswersTheHeader) {
  // Record a few frames of a camera that differs from the served model's defaults.
  virt::DeviceModel camera;
  virt::DeviceInfo info = virt::DeviceInfo::Default();
  info.pcba = "PCBA-REC-7";
  info.serialNumber = "TV0000004242";
  info.firmwareVersion = "TNL_FW_V2.3.1_R9";
  info.hardwareVersion = "HW-C";
  info.flashType = "nor";
  camera.setDeviceInfo(info);
  virt::MeasuringRangeRecord far = virt::MeasuringRangeRecord::Default(2);
  far.rangeMax = {1111, 2222, 3333};
  camera.setMeasuringRange(2, far);
  virt::RecordingHeader header;
  header.info = camera.deviceInfo();
  // The header keeps all three range groups, though only group 2 was changed above.
  for (int g = 0; g < 3; ++g) header.ranges[size_t(g)] = camera.measuringRange(g);
  header.pulseCounts = virt::DefaultPulseCountTable();
  header.calibration = camera.calibration();
  for (int k = 0; k < 3; ++k) camera.nextCompositeFrame();  // not the served model's first frames
  const std::string path = ::testing::TempDir() + "usbip_playback_" + std::to_string(::getpid()) + ".tnlrec";
  std::vector<Bytes> recorded;
  {
    virt::RecordingWriter writer;
    std::string error;
    ASSERT_TRUE(writer.open(path, header, &error)) << error;
    for (uint64_t k = 0; k < 3; ++k) {
      // Each frame is also kept in memory, as the reference for what the server sends later.
      recorded.push_back(camera.nextCompositeFrame());
      ASSERT_TRUE(writer.append(recorded.back().data(), recorded.back().size(), k * 66666));
    }
    ASSERT_TRUE(writer.close());
  }
  auto recording = std::make_shared<virt::Recording>();
  std::string error;
  ASSERT_TRUE(virt::Recording::load(path, recording.get(), &error)) << error;
  // The recording has a data file and an index file. Removing both right after loading leaves
  // nothing behind if a later check ends the test.
  std::remove(path.c_str());
  std::remove(virt::Recording::indexPath(path).c_str());
  ASSERT_EQ(recording->frames.size(), recorded.size());
  // With equal frames, a server that repeated or swapped them would go unnoticed.
  ASSERT_FALSE(recorded[0] == recorded[1]) << "frames a mix-up would show";

  // Serve it as tarnel-usbip --play does.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  timeval bound{20, 0};
  ::setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  virt::DeviceModel model;
  virt::configureModelFromRecording(model, recording->header);
  virt::RecordedFrameSource source(recording, /*loop=*/true);
  CameraUsbOptions o;
  o.framePeriod = std::chrono::microseconds(1000);
  // The callback holds a reference to source, which therefore has to outlive the device; being
  // declared earlier, it is destroyed later.
  o.frameSource = [&source](Bytes* frame) { return source.next(frame); };
  CameraUsbDevice device(model, o);
  UsbIpServer server(sv[0], device);
  std::thread t([&] { server.run(); });
  Host host(sv[1]);

  // One round of the recording and the first frame of the next.
  std::vector<Bytes> served(1);
  uint32_t seq = 100;
  // The last buffer is always the one being filled. With 3 recorded frames the loop ends at size
  // 5: four whole frames and an empty buffer, which pop_back() then removes.
  while (served.size() <= recorded.size() + 1) {
    host.submit(seq, true, CameraUsbDevice::kStreamEndpoint, CameraUsbDevice::kMaxPayload);
    Reply r = host.read();
    ASSERT_EQ(r.seqnum, seq);
    ++seq;
    ASSERT_GE(r.data.size(), 2u);
    served.back().insert(served.back().end(), r.data.begin() + 2, r.data.end());
    if (r.data[1] & 0x02) served.emplace_back();
  }
  served.pop_back();
  ASSERT_EQ(served.size(), recorded.size() + 1);
  for (size_t k = 0; k < recorded.size(); ++k) {
    EXPECT_TRUE(served[k] == recorded[k]) << "frame " << k << " differs from the recorded one";
  }
  // The fourth frame must be the first one again, as loop is true.
  EXPECT_TRUE(served.back() == recorded.front()) << "the recording starts over";
  EXPECT_EQ(device.framesSent(), recorded.size() + 1);
  // A new model's first frame stands for what would be served if the frame source were ignored. It
  // differs because the camera had moved on three frames before recording.
  EXPECT_FALSE(virt::DeviceModel().nextCompositeFrame() == served.front())
      << "the served frames are not the device model's own";

  // The identification texts, asked over the command channel as the host does.
  const std::pair<uint8_t, std::string> items[] = {
      {virt::info::kPcba, info.pcba},
      {virt::info::kSerialNumber, info.serialNumber},
      {virt::info::kFirmwareVersion, info.firmwareVersion},
      {virt::info::kHardwareVersion, info.hardwareVersion},
      {virt::info::kFlashType, info.flashType},
  };
  for (const auto& [item, text] : items) {
    Bytes block(64, 0);
    // Setting the control picks the item; the read that follows returns its text. The two requests
    // must stay in this order.
    block[0] = item;
    host.control(seq++, 0x21, virt::kSetCur, virt::cmd::kDeviceInfo << 8, 0x0400, 64, block);
    EXPECT_EQ(host.readOut().status, 0);
    host.control(seq++, 0xA1, virt::kGetCur, virt::cmd::kDeviceInfo << 8, 0x0400, 64);
    Reply r = host.read();
    ASSERT_EQ(r.data.size(), 64u);
    // The text starts at byte 1 and is read up to its zero byte, so whatever fills the rest of the
    // block is not compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 1)), text) << "item " << int(item);
  }
  // The far range group's record.
  Bytes select(64, 0);
  // Selects range group 2, the one given its own limits above, so that the measuring range read
  // below answers for it.
  select[0] = 2;
  host.control(seq++, 0x21, virt::kSetCur, virt::cmd::kSelect << 8, 0x0400, 64, select);
  EXPECT_EQ(host.readOut().status, 0);
  host.control(seq++, 0xA1, virt::kGetCur, virt::cmd::kMeasuringRange << 8, 0x0400, 64);
  Reply r = host.read();
  const auto wire = far.toWire();
  // The answer may be longer than the record, so only the record's own bytes are compared.
  ASSERT_GE(r.data.size(), wire.size());
  EXPECT_TRUE(std::equal(wire.begin(), wire.end(), r.data.begin()));

  ::shutdown(sv[1], SHUT_RDWR);
  t.join();
  ::close(sv[1]);
  ::close(sv[0]);
}

TEST_F(UsbIpServerTest, PeerClosingEndsRunWithoutError) {
  Host host(sv[1]);
  host.submit(1, true, CameraUsbDevice::kHidIn, 64);  // pending at the end
  ::shutdown(sv[1], SHUT_RDWR);
  // Joined here and not in TearDown(), since result may be read only after the thread has ended.
  thread.join();
  // result starts at -1, so 0 shows that run() returned and took the closed connection as a normal
  // end, even with a request pending.
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace tarnel::usbip
