// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the composite-frame demultiplexer and the device status record, on crafted frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "frames/FrameAlloc.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the value low byte first, whatever the host's byte order: 500 becomes F4 01 00 00.
void putLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds a composite frame block by block; lengths may lie on purpose.
struct Frame {
  // The chainable helpers append to this one buffer, so the order of the calls is the order of the
  // blocks in the frame.
  Bytes b;
  // A block is a type byte, a four-byte length and the payload, five bytes more than `actual`.
  // Only `declared` goes into the header, so block('$', 500, 8, 0x22) writes 13 bytes that claim a
  // 500-byte payload.
  Frame& block(uint8_t type, uint32_t declared, size_t actual, uint8_t fill) {
    b.push_back(type);
    putLe32(b, declared);
    b.insert(b.end(), actual, fill);
    return *this;
  }
  // Each kind of block has its own fill byte (0x11, 0x22, 0x33), so the first byte of a queued
  // image tells which block it was cut from.
  Frame& tof(uint32_t n) { return block('C', n, n, 0x11); }
  Frame& imu(uint32_t n = 8) { return block('$', n, n, 0x22); }
  Frame& colour(uint8_t type, uint32_t r) { return block(type, r, r, 0x33); }
  // The status record differs from the other blocks: its length field has two bytes, which makes a
  // three-byte header. `len` changes only that field; 22 payload bytes follow whatever it says, so
  // the record is 25 bytes long even for status(21).
  Frame& status(uint16_t len = 22, uint8_t type = ',', uint8_t pulseLow = 0xC8, uint8_t mode = 1) {
    b.push_back(type);
    b.push_back(static_cast<uint8_t>(len));
    b.push_back(static_cast<uint8_t>(len >> 8));
    Bytes payload(22, 0);
    // The default 0xC8 doubles as the marker by which DemuxTest sees that the record reached the
    // engine.
    payload[8] = pulseLow;
    payload[21] = mode;
    b.insert(b.end(), payload.begin(), payload.end());
    return *this;
  }
  // Adds zero bytes that belong to no block, for frames that end too early or run on too long.
  Frame& pad(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

// One crafted frame, the engine settings it meets and what must be left behind. The table fills
// the fields by position, so a new field belongs at the end or every row has to change.
struct DemuxCase {
  std::string name;
  // A function rather than the bytes, so the multi-megabyte frames exist only while their own case
  // runs.
  std::function<Bytes()> frame;
  int workMode = 1;
  bool irEnabled = true;
  bool rgbPresent = true;
  int tofQueued = 0;
  int rgbQueued = 0;
  // Expected total of the frame counter; each case has a new engine, so the total equals the
  // advance.
  uint32_t counterAdvance = 0;
  std::string log;    // a line that must appear ("" for none expected)
  // Four less than the colour block's declared length: a block of 100 queues 96 bytes, one of 5
  // queues a single byte. -1 skips the check.
  int rgbBytes = -1;  // colour image bytes of the queued frame
  // In the rows that set it, 1 when the same composite frame also queued a ToF image and 0 when it
  // did not. -1 skips the check.
  int frametypeid = -1;
  bool statusUpdated = false;
};

class DemuxTest : public ::testing::TestWithParam<DemuxCase> {};

// Calls the stream callback directly on the test's thread, so the results can be read as soon as
// it returns. No processing threads are started, hence queued frames stay where they are for
// inspection.
TEST_P(DemuxTest, Case) {
  const DemuxCase& c = GetParam();
  test::LogCapture cap;
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  // A stopped engine ignores frames, so without this every case would find empty queues.
  engine.setRunning(true);
  engine.settings().recordWorkMode(c.workMode);
  engine.setIrFrameEnabled(c.irEnabled);
  engine.setColourPresent(c.rgbPresent);
  Bytes bytes = c.frame();
  uvc_frame f{};
  f.data = bytes.data();
  // The length of the composite frame is passed in actual_bytes; data_bytes stays zero here.
  f.actual_bytes = bytes.size();
  UVCPreview::uvc_preview_frame_callback(&f, &engine);

  EXPECT_EQ(engine.pipeline().depthIrFrames.size(), c.tofQueued);
  EXPECT_EQ(engine.pipeline().rgbFrames.size(), c.rgbQueued);
  EXPECT_EQ(engine.statusRecord().frameCounter.load(), c.counterAdvance);
  // An empty string skips the check; it does not demand that the log stays silent.
  if (!c.log.empty()) {
    EXPECT_TRUE(cap.contains(c.log)) << "missing log: " << c.log;
  }
  uint8_t status[22];
  engine.copyDeviceStatus(status);
  // The copy starts at the payload, without the three header bytes, so the marker is at index 8.
  // Rows with statusUpdated false prove that a refused or unreached record leaves the engine's
  // copy alone.
  EXPECT_EQ(status[8] == 0xC8, c.statusUpdated);
  if (c.tofQueued == 1) {
    std::lock_guard<std::mutex> lock(engine.pipeline().depthIrFrames.mutex());
    // The frame is only looked at and stays on the queue, so the test must not free it.
    const uvc_frame* t = engine.pipeline().depthIrFrames.array().at(0);
    EXPECT_EQ(t->depthStatus, 1u);
    EXPECT_EQ(t->irStatus, 1u);
    EXPECT_EQ(static_cast<const uint8_t*>(t->data)[0], 0x11);
    EXPECT_EQ(t->sequence, 0u);
  }
  if (c.rgbQueued == 1) {
    std::lock_guard<std::mutex> lock(engine.pipeline().rgbFrames.mutex());
    const uvc_frame* r = engine.pipeline().rgbFrames.array().at(0);
    if (c.rgbBytes >= 0) {
      EXPECT_EQ(r->data_bytes, static_cast<uint64_t>(c.rgbBytes));
    }
    if (c.frametypeid >= 0) {
      EXPECT_EQ(r->frametypeid, c.frametypeid);
    }
    EXPECT_EQ(static_cast<const uint8_t*>(r->data)[0], 0x33);
    // The bound lies in the year 2020, so a clock that counts from boot, or one in seconds, would
    // fail here.
    EXPECT_GT(r->timeStamp, 1600000000000u);  // milliseconds since the epoch
  }
  engine.setRunning(false);
}

// A well-formed frame in the order ToF, IMU, colour, status. With the defaults it has 69 + 13 +
// 105 + 25 = 212 bytes.
Bytes full(uint8_t type = '3', uint32_t r = 100) { return Frame().tof(64).imu().colour(type, r).status().b; }

// The rows follow the walk from block to block. A refused block ends it, but images queued earlier
// stay: with a bad colour length the ToF image remains, and with a status record one byte short
// both images remain while the counter stays at 0. A complete record with a wrong length or type
// still advances the counter, though its content is not taken. Limits are tried at the edge: a ToF
// block of 921600 bytes passes, 921601 does not.
INSTANTIATE_TEST_SUITE_P(
    Frames, DemuxTest,
    ::testing::Values(
        DemuxCase{"Complete", [] { return full(); }, 1, true, true, 1, 1, 1, "", 96, 1, true},
        DemuxCase{"StandbyStatusRecord", [] { return Frame().status().b; }, 3, true, true, 0, 0, 0, "", -1, -1, true},
        DemuxCase{"StandbyWrongLength", [] { return Frame().status().pad(1).b; }, 3, true, true, 0, 0, 0,
                  "frame buffer length:26 is invalid in STANDBY_WORK_MODE"},
        DemuxCase{"StatusRecordOutsideStandby", [] { return Frame().status().b; }, 1, true, true, 0, 0, 0,
                  "uvc_preview_frame_callback type id  is invalid  44"},
        DemuxCase{"TofHeaderTooShort", [] { return Bytes{'C', 1, 0, 0}; }},
        DemuxCase{"TofOnlyFullSize", [] { return Frame().tof(921600).b; }, 1, true, true, 1, 0, 0,
                  "uvc_preview_frame_callback  IMU data:0  is invalid"},
        DemuxCase{"TofTooLong", [] { return Frame().block('C', 921601, 921601, 0x11).imu().colour('3', 100).status().b; },
                  1, true, true, 0, 0, 0, "tof data len is invalid  len 921601"},
        DemuxCase{"TofZero", [] { return Frame().block('C', 0, 0, 0).imu().colour('3', 100).status().b; }, 1, true,
                  true, 0, 0, 0, "tof data len is invalid  len 0"},
        DemuxCase{"IrDisabled", [] { return full(); }, 1, false, true, 0, 1, 1, "", 96, 0, true},
        DemuxCase{"NoColourInMode", [] { return full(); }, 1, true, false, 1, 0, 0, "Get rgb Frame data failed"},
        DemuxCase{"ColourTooShort", [] { return Frame().tof(64).imu().colour('3', 4).status().b; }, 1, true, true, 1, 0,
                  0, "uvc_preview_frame_callback  rgb data len:4 is invalid"},
        DemuxCase{"ColourTooLong", [] { return Frame().tof(64).imu().colour('3', 3110401).status().b; }, 1, true, true,
                  1, 0, 0, "uvc_preview_frame_callback  rgb data len:3110401 is invalid"},
        DemuxCase{"ColourOneByte", [] { return full('3', 5); }, 1, true, true, 1, 1, 1, "", 1, 1, true},
        DemuxCase{"ColourType0", [] { return full('0'); }, 1, true, true, 1, 0, 0, "RgbTypeID 48 is invalid"},
        DemuxCase{"ColourType4", [] { return full('4'); }, 1, true, true, 1, 0, 0, "RgbTypeID 52 is invalid"},
        DemuxCase{"StatusMissingOneByte",
                  [] { Bytes b = full(); b.pop_back(); return b; }, 1, true, true, 1, 1, 0,
                  "uvc_preview_frame_callback  device info len is invalid "},
        DemuxCase{"StatusWrongLength", [] { return Frame().tof(64).imu().colour('3', 100).status(21).b; }, 1, true,
                  true, 1, 1, 1, "depthInfoLen:21 is invalid"},
        DemuxCase{"StatusWrongType", [] { return Frame().tof(64).imu().colour('3', 100).status(22, '.').b; }, 1, true,
                  true, 1, 1, 1, "depthInfoTypeId:46 is invalid"},
        DemuxCase{"ImuFirst", [] { return Frame().imu().colour('2', 50).status().b; }, 1, true, true, 0, 1, 1, "", 46,
                  0, true},
        DemuxCase{"ImuFirstTooShort", [] { return Bytes{'$', 0, 0, 0, 0}; }, 1, true, true, 0, 0, 0,
                  "uvc_preview_frame_callback  imu data is invalid:4 "},
        DemuxCase{"ImuLengthBeyondFrame", [] { return Frame().block('$', 500, 8, 0x22).b; }, 1, true, true, 0, 0, 0,
                  "uvc_preview_frame_callback  imu data len:500 is invalid totalSize:8"},
        DemuxCase{"TofImuLengthBeyondFrame", [] { return Frame().tof(64).block('$', 500, 8, 0x22).b; }, 1, true, true,
                  1, 0, 0, "uvc_preview_frame_callback IMU len:500 is invalid totalSize:8"},
        DemuxCase{"UnknownFirstByte", [] { return Bytes{'X', 1, 2, 3, 4, 5}; }, 1, true, true, 0, 0, 0,
                  "uvc_preview_frame_callback type id  is invalid  88"},
        DemuxCase{"EmptyFrame", [] { return Bytes{}; }, 1, true, true, 0, 0, 0, ""},
        DemuxCase{"OversizedFrame", [] { return Bytes(4032001, 'C'); }, 1, true, true, 0, 0, 0,
                  "frame buffer length:4032001 is  error"}),
    [](const ::testing::TestParamInfo<DemuxCase>& p) { return p.param.name; });

// The prefix names the demultiplexer on every line of the walk, whichever
// layout the frame has and whichever step refuses it.
TEST(DemuxLogTest, LinesCarryTheDemultiplexersName) {
  struct Row {
    Bytes frame;
    std::string line;
  };
  // The sizes in the lines are the bytes left at that step, not the whole frame. A colour block of
  // 4 followed by the status record leaves 4 + 25 = 29 after the colour header; a lone five-byte
  // IMU header leaves 4 after its type byte. An IMU block of length 0 is passed over when more
  // bytes follow, so the four padding bytes are refused as a colour header.
  const std::vector<Row> rows = {
      {Frame().block('C', 0, 0, 0).b, "uvc_preview_frame_callback  tof data len is invalid  len 0  "},
      {Frame().tof(921600).b, "uvc_preview_frame_callback  IMU data:0  is invalid"},
      {Bytes{'$', 0, 0, 0, 0}, "uvc_preview_frame_callback  imu data is invalid:4 "},
      {Frame().tof(64).block('$', 500, 8, 0x22).b,
       "uvc_preview_frame_callback IMU len:500 is invalid totalSize:8"},
      {Frame().block('$', 500, 8, 0x22).b,
       "uvc_preview_frame_callback  imu data len:500 is invalid totalSize:8"},
      {Frame().tof(64).imu(0).pad(4).b, "uvc_preview_frame_callback  RGB data type is invalid:4"},
      {Frame().imu(0).pad(4).b, "uvc_preview_frame_callback  rgb data type is invalid totalSize:4"},
      {Frame().tof(64).imu().colour('3', 4).status().b,
       "uvc_preview_frame_callback  rgb data len:4 is invalid totalSize:29"},
      {Frame().imu().colour('3', 4).status().b,
       "uvc_preview_frame_callback  rgb data len:4 is invalid totalSize:29"},
      {full('0'), "RgbTypeID 48 is invalid"},
      {Frame().imu().colour('3', 100).pad(24).b, "uvc_preview_frame_callback  device info len is invalid "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // A new capture for each row, so that a line logged by an earlier row cannot satisfy this one.
    test::LogCapture cap;
    UVCPreview engine(nullptr, 0, kCameraProductId, -1);
    engine.setRunning(true);
    // The rows are const, while the frame record needs a pointer to writable bytes.
    Bytes bytes = r.frame;
    uvc_frame f{};
    f.data = bytes.data();
    f.actual_bytes = bytes.size();
    UVCPreview::uvc_preview_frame_callback(&f, &engine);
    engine.setRunning(false);
    // The prefix is joined directly to the text, so the message must begin right after it.
    EXPECT_TRUE(cap.contains(":uvc_preview_frame_callback]:" + r.line));
  }
}

TEST(DemuxSequenceTest, ConsecutiveFramesCarryConsecutiveSequences) {
  // One engine takes both frames, because the numbering is state that the engine carries from
  // frame to frame.
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  engine.setRunning(true);
  for (int i = 0; i < 2; ++i) {
    Bytes b = full();
    uvc_frame f{};
    f.data = b.data();
    f.actual_bytes = b.size();
    UVCPreview::uvc_preview_frame_callback(&f, &engine);
  }
  // Stops the test here if a frame is missing, before the loop below dereferences the entries.
  ASSERT_EQ(engine.pipeline().rgbFrames.size(), 2);
  ASSERT_EQ(engine.pipeline().depthIrFrames.size(), 2);
  std::lock_guard<std::mutex> l1(engine.pipeline().rgbFrames.mutex());
  std::lock_guard<std::mutex> l2(engine.pipeline().depthIrFrames.mutex());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(engine.pipeline().rgbFrames.array().at(i)->sequence, static_cast<uint32_t>(i));
    EXPECT_EQ(engine.pipeline().depthIrFrames.array().at(i)->sequence, static_cast<uint32_t>(i));
    // Both images cut from one composite frame carry the same time stamp as well as the same
    // sequence.
    EXPECT_EQ(engine.pipeline().rgbFrames.array().at(i)->timeStamp,
              engine.pipeline().depthIrFrames.array().at(i)->timeStamp);
  }
  // Sequences start at 0, so after frames 0 and 1 the counter stands at 2.
  EXPECT_EQ(engine.statusRecord().frameCounter.load(), 2u);
}

// The colour block's type byte is all the colour stage learns of the picture's size.
TEST(DemuxColourTest, TypeByteGivesThePictureSize) {
  struct Row {
    uint8_t type;
    uint32_t width, height;
  };
  for (const Row r : {Row{'1', 1920, 1080}, Row{'2', 1280, 720}, Row{'3', 640, 360}}) {
    SCOPED_TRACE(r.type);
    UVCPreview engine(nullptr, 0, kCameraProductId, -1);
    engine.setRunning(true);
    Bytes b = full(r.type);
    uvc_frame f{};
    f.data = b.data();
    f.actual_bytes = b.size();
    UVCPreview::uvc_preview_frame_callback(&f, &engine);
    engine.setRunning(false);  // nothing to stop
    // Clearing the running flag alone leaves the queues as they are, so the frame can still be
    // examined.
    ASSERT_EQ(engine.pipeline().rgbFrames.size(), 1);
    std::lock_guard<std::mutex> lock(engine.pipeline().rgbFrames.mutex());
    EXPECT_EQ(engine.pipeline().rgbFrames.array().at(0)->width, r.width);
    EXPECT_EQ(engine.pipeline().rgbFrames.array().at(0)->height, r.height);
  }
}

// The engine is never set running, so a frame that would otherwise pass must leave no image and no
// count.
TEST(DemuxSequenceTest, StoppedEngineIgnoresFrames) {
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  Bytes b = full();
  uvc_frame f{};
  f.data = b.data();
  f.actual_bytes = b.size();
  UVCPreview::uvc_preview_frame_callback(&f, &engine);
  EXPECT_EQ(engine.pipeline().rgbFrames.size(), 0);
  EXPECT_EQ(engine.statusRecord().frameCounter.load(), 0u);
}

// Hands the record to the parser without a composite frame around it; the parser expects the three
// header bytes too and returns 0 when it accepts the record.
TEST(DeviceStatusTest, WatchedFields) {
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  Bytes b = Frame().status(22, ',', 0x2C, 2).b;
  // Payload byte 9 sits behind the three header bytes, at index 12. The low byte 0x2C is in front
  // of it, giving 1 * 256 + 44.
  b[3 + 9] = 0x01;  // pulse count high byte: 0x012C = 300
  EXPECT_EQ(engine.GetDeviceStatus(b.data()), 0);
  EXPECT_EQ(engine.deviceStatusPulseCount(), 300);
  EXPECT_EQ(engine.deviceStatusWorkMode(), 2);
}

}  // namespace
}  // namespace tarnel
