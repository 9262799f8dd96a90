// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Device model: control and HID command answers, byte for byte, and the settings they change.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "ModelTestUtil.h"
#include "model/DeviceModel.h"

namespace tarnel::virt {
namespace {

using test::controlGet;
using test::controlSet;
using test::hidSet;
using test::putLe16;
using test::textAnswer;

// ---- Information strings (command 19: SET item, GET item + text) ----

struct InfoCase {
  uint8_t item;
  const char* text;
};

// Reading takes two exchanges: the SET stores which item is wanted, and the following GET answers
// for it. The item byte comes back in front of the text, so a host can tell which question was
// answered.
TEST(DeviceModelInfo, AnswersEachItemWithItemByteAndText) {
  const InfoCase cases[] = {{17, "TNL-TOF-MB-V2.1"},
                            {18, "TNL2604120137"},
                            {19, "TNL_RV1108_V2.3.1_a10"},
                            {20, "HW2.1"},
                            {21, "nand"}};
  DeviceModel m;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.item));
    ASSERT_EQ(controlSet(m, 19, {c.item}), 0);
    EXPECT_EQ(controlGet(m, 19), textAnswer(c.item, c.text));
  }
}

// An unknown item is not an error: it is echoed with no text.
TEST(DeviceModelInfo, UnknownItemAnswersEmptyText) {
  DeviceModel m;
  ASSERT_EQ(controlSet(m, 19, {42}), 0);
  EXPECT_EQ(controlGet(m, 19), textAnswer(42, ""));
}

TEST(DeviceModelInfo, TestChosenStringsAndEdgeCases) {
  DeviceModel m;
  DeviceInfo info = DeviceInfo::Default();
  info.flashType = "";                       // host reads "nor"
  info.firmwareVersion = "TNL_V1.0_a7";      // old sensor
  // One of the 64 bytes in a block is the item byte, which leaves 63 for text, so 70 characters
  // are cut to 63.
  info.serialNumber = std::string(70, 'S');  // longer than a block: 63 characters travel
  m.setDeviceInfo(info);
  controlSet(m, 19, {21});
  EXPECT_EQ(controlGet(m, 19), textAnswer(21, ""));
  controlSet(m, 19, {19});
  EXPECT_EQ(controlGet(m, 19), textAnswer(19, "TNL_V1.0_a7"));
  controlSet(m, 19, {18});
  const auto sn = controlGet(m, 19);
  EXPECT_EQ(sn, textAnswer(18, std::string(63, 'S')));

  // With the echo off the first byte is 0 whatever item was asked for.
  m.setInfoEchoesItem(false);
  controlSet(m, 19, {21});
  EXPECT_EQ(controlGet(m, 19), textAnswer(0, ""));
}

// Host rules for what the defaults must satisfy: a sensor-type version >= 8 (text after the last
// '_' and one letter), a non-empty flash type, every depthMax non-zero and every rangeMax >= 11.
TEST(DeviceModelInfo, DefaultsParseAsACurrentCamera) {
  DeviceModel m;
  controlSet(m, 19, {19});
  const auto fw = controlGet(m, 19);
  // Skips the item byte. The string ends at the first zero of the padding.
  const std::string text(reinterpret_cast<const char*>(fw.data() + 1));
  const auto us = text.rfind('_');
  ASSERT_NE(us, std::string::npos);
  // Adding 2 steps over the underscore and the letter: "_a10" leaves "10", which is at least 8.
  EXPECT_GE(std::atoi(text.c_str() + us + 2), 8);
  controlSet(m, 19, {21});
  EXPECT_NE(controlGet(m, 19)[1], 0);
  for (uint8_t g = 0; g < 3; ++g) {
    controlSet(m, 3, {g, 0, 0});
    const auto r = controlGet(m, 6);
    for (int i = 0; i < 3; ++i) {
      // The three depthMax values start at byte 1 and the three rangeMax values at byte 7, two
      // bytes each with the low byte first. For i = 2 these are bytes 5 and 6, and 11 and 12.
      EXPECT_NE(r[1 + 2 * i] | (r[2 + 2 * i] << 8), 0);
      EXPECT_GE(r[7 + 2 * i] | (r[8 + 2 * i] << 8), 11);
    }
  }
}

// ---- Measuring ranges (SET 3 group,0,0 then GET 6: 19 bytes) ----

std::vector<uint8_t> rangeBytes(uint8_t mode, std::array<uint16_t, 3> dmax, std::array<uint16_t, 3> rmax,
                                std::array<uint16_t, 3> rmin) {
  // Builds the expected answer: the mode byte, then three depthMax, three rangeMax and three
  // rangeMin values of 16 bits. That is 1 + 9 * 2 = 19 bytes, padded with zeros to the full block.
  std::vector<uint8_t> v{mode};
  for (auto x : dmax) putLe16(v, x);
  for (auto x : rmax) putLe16(v, x);
  for (auto x : rmin) putLe16(v, x);
  v.resize(64, 0);
  return v;
}

// The group chosen by SET 3 stays selected for the GET that follows. Group 2 doubles the depthMax
// and rangeMax values of group 1, for example 5754 to 11508, but not the rangeMin values.
TEST(DeviceModelRanges, DefaultRecordsOfTheThreeGroups) {
  const std::vector<uint8_t> expected[3] = {
      rangeBytes(0, {3600, 5075, 7500}, {3200, 4400, 6800}, {150, 200, 300}),
      rangeBytes(1, {5754, 6662, 8328}, {4800, 5600, 7500}, {200, 250, 300}),
      rangeBytes(2, {11508, 13324, 16656}, {9600, 11200, 15000}, {300, 400, 500})};
  DeviceModel m;
  for (uint8_t g = 0; g < 3; ++g) {
    SCOPED_TRACE(static_cast<int>(g));
    ASSERT_EQ(controlSet(m, 3, {g, 0, 0}), 0);
    EXPECT_EQ(controlGet(m, 6), expected[g]);
  }
}

TEST(DeviceModelRanges, TestChosenRecordOldStyleAndBadGroup) {
  DeviceModel m;
  MeasuringRangeRecord rec = MeasuringRangeRecord::Default(1);
  // 10 lies just below the 11 that the defaults must reach, and the model passes it on unchanged.
  rec.rangeMax[1] = 10;
  rec.mode = 7;  // forced to the group
  m.setMeasuringRange(1, rec);
  controlSet(m, 3, {1, 0, 0});
  EXPECT_EQ(controlGet(m, 6), rangeBytes(1, {5754, 6662, 8328}, {4800, 10, 7500}, {200, 250, 300}));

  // The old style zeroes the depthMax fields only. It takes effect on the next GET without
  // choosing the group again, and switching it off brings the stored values back.
  m.setOldStyleMeasuringRanges(true);
  EXPECT_EQ(controlGet(m, 6), rangeBytes(1, {0, 0, 0}, {4800, 10, 7500}, {200, 250, 300}));
  m.setOldStyleMeasuringRanges(false);
  EXPECT_EQ(controlGet(m, 6)[1], 5754 & 0xFF);

  // A group outside 0 to 2 only shows up when it is read: the GET stalls with -EPIPE and no data.
  controlSet(m, 3, {3, 0, 0});
  int rc = 0;
  EXPECT_TRUE(controlGet(m, 6, &rc).empty());
  EXPECT_EQ(rc, -EPIPE);
}

// ---- Calibration pages (SET 3 0,page then GET 16) ----

struct PageCase {
  // One page holds count consecutive doubles of one array, beginning at entry first.
  int page, array, first, count;
};

// Nine-entry matrices are split 4 + 5 over two pages, eight distortion terms 4 + 4, and the
// translation fits on one page. Five doubles take 40 bytes after the page byte, so every page fits
// in a block.
TEST(DeviceModelCalibration, PagesCarryTheirDoublesFromOffsetOne) {
  // page -> (array, first entry, count); arrays: 0 depth K, 1 depth dist, 2 rgb K, 3 rgb dist,
  // 4 R, 5 t, 6 E, 7 F.
  const PageCase pages[] = {{0, 0, 0, 4},  {1, 0, 4, 5},  {2, 1, 0, 4},  {3, 1, 4, 4},  {4, 2, 0, 4},
                            {5, 2, 4, 5},  {6, 3, 0, 4},  {7, 3, 4, 4},  {8, 4, 0, 4},  {9, 4, 4, 5},
                            {10, 5, 0, 3}, {11, 6, 0, 4}, {12, 6, 4, 5}, {13, 7, 0, 4}, {14, 7, 4, 5}};
  Calibration cal;
  // Gives each entry its own value, so a swapped array or a shifted index is noticed: array 4,
  // entry 5 is 5005.125. The fraction 1/8 is exact in binary, which allows comparing bytes.
  auto value = [](int array, int i) { return (array + 1) * 1000.0 + i + 0.125; };
  double* arrays[8] = {cal.depthIntrinsic.data(), cal.depthDistortion.data(), cal.rgbIntrinsic.data(),
                       cal.rgbDistortion.data(),  cal.rotation.data(),        cal.translation.data(),
                       cal.essential.data(),      cal.fundamental.data()};
  // These must match the array sizes in Calibration, because the loop below writes through raw
  // pointers.
  const int sizes[8] = {9, 8, 9, 8, 9, 3, 9, 9};
  for (int a = 0; a < 8; ++a)
    for (int i = 0; i < sizes[a]; ++i) arrays[a][i] = value(a, i);
  DeviceModel m;
  m.setCalibration(cal);
  for (const auto& p : pages) {
    SCOPED_TRACE(p.page);
    std::vector<uint8_t> expected(64, 0);
    expected[0] = static_cast<uint8_t>(p.page);
    for (int i = 0; i < p.count; ++i) {
      const double d = value(p.array, p.first + i);
      // Copied bytewise because the doubles start at offset 1 and are not aligned.
      std::memcpy(expected.data() + 1 + 8 * i, &d, 8);  // host is little-endian
    }
    ASSERT_EQ(controlSet(m, 3, {0, static_cast<uint8_t>(p.page)}), 0);
    EXPECT_EQ(controlGet(m, 16), expected);
  }
  // Pages run from 0 to 14, so 15 makes the GET fail.
  controlSet(m, 3, {0, 15});
  int rc = 0;
  controlGet(m, 16, &rc);
  EXPECT_EQ(rc, -EPIPE);
}

// The matrices are row-major 3 by 3: entries 0 and 4 of an intrinsic matrix are the focal lengths,
// 2 and 5 the principal point.
TEST(DeviceModelCalibration, DefaultIsAConsistentStereoPair) {
  const Calibration c = Calibration::Default();
  // Rotation orthonormal.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Dot product of rows i and j of the rotation: 1 for a row with itself, 0 for two different
      // rows.
      double s = 0;
      for (int k = 0; k < 3; ++k) s += c.rotation[i * 3 + k] * c.rotation[j * 3 + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
  // Small baseline, millimetres.
  const double b = std::sqrt(c.translation[0] * c.translation[0] + c.translation[1] * c.translation[1] +
                             c.translation[2] * c.translation[2]);
  EXPECT_GT(b, 10.0);
  EXPECT_LT(b, 60.0);
  // Portrait principal points near the image centres (480x640 depth, 1080x1920 colour).
  EXPECT_NEAR(c.depthIntrinsic[2], 240, 10);
  EXPECT_NEAR(c.depthIntrinsic[5], 320, 10);
  EXPECT_NEAR(c.rgbIntrinsic[2], 540, 20);
  EXPECT_NEAR(c.rgbIntrinsic[5], 960, 20);
  // Epipolar constraint: x_c^T F x_d = 0 for a point seen by both cameras.
  const double P[3] = {150.0, -80.0, 1700.0};
  double Pc[3];
  for (int i = 0; i < 3; ++i)
    Pc[i] = c.rotation[i * 3] * P[0] + c.rotation[i * 3 + 1] * P[1] + c.rotation[i * 3 + 2] * P[2] +
            c.translation[i];
  const double xd[3] = {c.depthIntrinsic[0] * P[0] / P[2] + c.depthIntrinsic[2],
                        c.depthIntrinsic[4] * P[1] / P[2] + c.depthIntrinsic[5], 1};
  const double xc[3] = {c.rgbIntrinsic[0] * Pc[0] / Pc[2] + c.rgbIntrinsic[2],
                        c.rgbIntrinsic[4] * Pc[1] / Pc[2] + c.rgbIntrinsic[5], 1};
  double e = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) e += xc[i] * c.fundamental[i * 3 + j] * xd[j];
  // The sum mixes pixel coordinates in the hundreds with small matrix entries, so rounding leaves
  // a remainder near zero rather than exactly zero.
  EXPECT_NEAR(e, 0.0, 1e-9);
}

// ---- Other control reads and writes ----

TEST(DeviceModelControl, PulseCountTableAndSystemBytes) {
  DeviceModel m;
  std::vector<uint8_t> expected;
  // Ten 16-bit values fill the first 20 bytes of the block; the rest is zero.
  for (uint16_t v : {200, 200, 400, 800, 300, 600, 1000, 400, 800, 1200}) putLe16(expected, v);
  expected.resize(64, 0);
  EXPECT_EQ(controlGet(m, 10), expected);

  // Five system bytes lead the block. The boot mode command sends the last four of them back and
  // changes the first.
  std::vector<uint8_t> sys{0x00, 0x01, 0x1E, 0x02, 0x5A};
  sys.resize(64, 0);
  EXPECT_EQ(controlGet(m, 18), sys);
}

TEST(DeviceModelControl, LengthAndInfoQueries) {
  DeviceModel m;
  uint8_t len[2] = {};
  ASSERT_EQ(m.controlQuery(2, kGetLen, len, 2), 0);
  EXPECT_EQ(len[0] | (len[1] << 8), 64);
  uint8_t info = 0;
  ASSERT_EQ(m.controlQuery(19, kGetInfo, &info, 1), 0);
  // The two low bits say that both GET and SET are supported.
  EXPECT_EQ(info, 0x03);
  EXPECT_TRUE(m.commands().empty());  // capability queries are not commands
}

TEST(DeviceModelControl, RejectsUnknownSelectorWrongSizeAndWrongDirection) {
  DeviceModel m;
  uint8_t block[64] = {};
  EXPECT_EQ(m.controlQuery(23, kSetCur, block, 64), -EPIPE);  // work mode travels as HID
  EXPECT_EQ(m.controlQuery(99, kGetCur, block, 64), -EPIPE);
  EXPECT_EQ(m.controlQuery(2, kSetCur, block, 32), -EINVAL);
  EXPECT_EQ(m.controlQuery(6, kSetCur, block, 64), -EPIPE);  // read-only
  EXPECT_EQ(m.controlQuery(2, 0x42, block, 64), -EINVAL);
  EXPECT_EQ(m.controlQuery(2, kGetCur, nullptr, 64), -EFAULT);
  // Four of these six refused calls are recorded, so a rejection can still leave a trace in the
  // command list.
  const auto cmds = m.commands();
  ASSERT_EQ(cmds.size(), 4u);
  EXPECT_EQ(cmds[0].result, -EPIPE);
  EXPECT_EQ(cmds[2].result, -EINVAL);
}

// The selector sits in the high byte of the value, 19 << 8 = 0x1300. The index holds the unit in
// its high byte and the interface in its low byte, so 0x0400 is unit 4 on interface 0. Unlike
// controlQuery, success returns the number of bytes moved.
TEST(DeviceModelControl, UsbControlRequestsReachUnitFourOnly) {
  DeviceModel m;
  uint8_t block[64] = {19};
  EXPECT_EQ(m.usbControlTransfer(0x21, kSetCur, 19 << 8, 0x0400, block, 64), 64);
  // The request type carries the direction in its top bit: 0x21 goes to the device, 0xA1 comes
  // from it. It has to agree with the request, or the call stalls.
  EXPECT_EQ(m.usbControlTransfer(0xA1, kGetCur, 19 << 8, 0x0400, block, 64), 64);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 64), textAnswer(19, "TNL_RV1108_V2.3.1_a10"));
  EXPECT_EQ(m.usbControlTransfer(0xA1, kGetCur, 19 << 8, 0x0300, block, 64), -EPIPE);  // other unit
  EXPECT_EQ(m.usbControlTransfer(0xA1, kGetCur, 19 << 8, 0x0401, block, 64), -EPIPE);  // other interface
  EXPECT_EQ(m.usbControlTransfer(0x21, kGetCur, 19 << 8, 0x0400, block, 64), -EPIPE);  // direction mismatch
  EXPECT_EQ(m.usbControlTransfer(0xA1, kGetCur, 19 << 8, 0x0400, block, 32), -EINVAL);
  m.setShortTransfer(19, 0);
  EXPECT_EQ(m.usbControlTransfer(0xA1, kGetCur, 19 << 8, 0x0400, block, 64), 0);  // moved nothing
}

// ---- Settings: the payload goes in, the state comes out ----

struct SettingCase {
  const char* name;
  // Decides how the payload is sent, what success returns (0 for control, 64 for HID) and how the
  // payload is recorded.
  DeviceModel::Command::Channel channel;
  uint8_t id;
  std::vector<uint8_t> payload;
  // Inspects the state after the single command; it gets a const model, so it can't issue another.
  std::function<void(const DeviceModel&)> check;
};

// Builds the exposure and gain payload: two prefix bytes 3, 3, then one float at offset 2 and one
// at offset 6. Copying the bytes avoids unaligned access.
std::vector<uint8_t> floats(float a, float b) {
  std::vector<uint8_t> v{3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(v.data() + 2, &a, 4);
  std::memcpy(v.data() + 6, &b, 4);
  return v;
}

TEST(DeviceModelSettings, EachCommandChangesItsState) {
  using C = DeviceModel::Command;
  std::vector<uint8_t> matrix(25);
  // The values run from 1 to 169, all different and within one byte, so a misplaced weight is
  // noticed.
  for (size_t i = 0; i < matrix.size(); ++i) matrix[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> matrixPayload{3, 1};
  matrixPayload.insert(matrixPayload.end(), matrix.begin(), matrix.end());
  // Several commands share an id and differ in their leading bytes: control 18 restarts with 8 and
  // enters boot mode with 16, and HID 21 separates colour size from the sensor settings. The last
  // byte also varies in sense: 1 switches exposure control off but flip and mirror on.
  const SettingCase cases[] = {
      {"bg threshold",
       C::Control,
       2,
       {1, 0x2C, 0x01},
       [](const DeviceModel& m) { EXPECT_EQ(m.bgThreshold(), 300); }},
      {"ld status",
       C::Control,
       11,
       {5, 0, 0, 0, 0, 0},
       [](const DeviceModel& m) { EXPECT_EQ(m.ldStatus(), 5); }},
      {"restart",
       C::Control,
       18,
       {8, 0, 0, 0, 0, 0},
       [](const DeviceModel& m) { EXPECT_EQ(m.restartCount(), 1); }},
      {"boot mode",
       C::Control,
       18,
       {16, 0x01, 0x1E, 0x02, 0x5A},
       [](const DeviceModel& m) { EXPECT_TRUE(m.inBootMode()); }},
      {"gmm gain", C::Hid, 5, {1, 0x00, 0x02}, [](const DeviceModel& m) { EXPECT_EQ(m.gmmGain(), 512); }},
      {"data type", C::Hid, 7, {6}, [](const DeviceModel& m) { EXPECT_EQ(m.dataTypeCode(), 6); }},
      {"depth range",
       C::Hid,
       9,
       {4, 0},
       [](const DeviceModel& m) {
         EXPECT_EQ(m.depthRange(), 4);
         // Range 4 gives the middle depthMax of group 1, which fits counting three ranges per
         // group: 4 / 3 = 1, remainder 1.
         EXPECT_EQ(m.maxDepth(), 6662);
       }},
      {"pulse count",
       C::Hid,
       10,
       {0x58, 0x02, 0, 3, 0},
       [](const DeviceModel& m) {
         // 0x58, 0x02 is 0x0258 = 600, low byte first. The new count also replaces table entry 4,
         // which starts at 300.
         EXPECT_EQ(m.pulseCount(), 600);
         EXPECT_EQ(m.pulseCountTable()[4], 600);
       }},
      {"colour 1280x720",
       C::Hid,
       21,
       {2, 1, 0x00, 0x05, 0xD0, 0x02, 30, 2},
       [](const DeviceModel& m) {
         EXPECT_EQ(m.rgbResolution(), 1);
         // 0x00, 0x05 is 1280 and 0xD0, 0x02 is 720. These two sizes select the resolution code;
         // the case with 1024 by 768 below leaves the code at its default 2.
         EXPECT_EQ(m.rgbWidth(), 1280);
         EXPECT_EQ(m.rgbHeight(), 720);
         EXPECT_EQ(m.rgbFormatTail(), (std::array<uint8_t, 2>{30, 2}));
       }},
      {"colour 1920x1080",
       C::Hid,
       21,
       {2, 1, 0x80, 0x07, 0x38, 0x04, 30, 2},
       [](const DeviceModel& m) { EXPECT_EQ(m.rgbResolution(), 0); }},
      {"colour odd size ignored",
       C::Hid,
       21,
       {2, 1, 0x00, 0x04, 0x00, 0x03, 30, 2},
       [](const DeviceModel& m) { EXPECT_EQ(m.rgbResolution(), 2); }},
      {"weight matrix", C::Hid, 21, matrixPayload,
       [matrix](const DeviceModel& m) {
         EXPECT_EQ(m.rgbWeightMatrix(), matrix);
         EXPECT_EQ(m.rgbWeightMatrixCount(), 1);
       }},
      {"aec off", C::Hid, 21, {3, 2, 1}, [](const DeviceModel& m) { EXPECT_FALSE(m.rgbAecEnabled()); }},
      {"exposure and gain", C::Hid, 21, floats(12.5f, 3.25f),
       [](const DeviceModel& m) {
         EXPECT_EQ(m.rgbExposure(), 12.5f);
         EXPECT_EQ(m.rgbGain(), 3.25f);
       }},
      {"flip", C::Hid, 21, {3, 4, 1}, [](const DeviceModel& m) { EXPECT_TRUE(m.rgbFlip()); }},
      {"mirror", C::Hid, 21, {3, 5, 1}, [](const DeviceModel& m) { EXPECT_TRUE(m.rgbMirror()); }},
      {"work mode 2",
       C::Hid,
       23,
       {1, 2},
       [](const DeviceModel& m) {
         EXPECT_EQ(m.workMode(), 2);
         EXPECT_EQ(m.rgbResolution(), 0);  // colour follows the mode
       }},
      {"work mode 0",
       C::Hid,
       23,
       {1, 0},
       [](const DeviceModel& m) {
         EXPECT_EQ(m.workMode(), 0);
         EXPECT_EQ(m.rgbResolution(), 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case keeps settings from leaking into the next one and makes the count
    // of one command below meaningful.
    DeviceModel m;
    if (c.channel == C::Control)
      ASSERT_EQ(controlSet(m, c.id, c.payload), 0);
    else
      ASSERT_EQ(hidSet(m, c.id, c.payload), 64);
    c.check(m);
    const auto cmds = m.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].channel, c.channel);
    EXPECT_EQ(cmds[0].dir, kSetCur);
    EXPECT_EQ(cmds[0].id, c.id);
    std::vector<uint8_t> sent = c.payload;
    // Control payloads are recorded as the whole padded block, HID payloads only as far as their
    // length byte says.
    if (c.channel == C::Control) sent.resize(64, 0);
    EXPECT_EQ(cmds[0].payload, sent);
  }
}

TEST(DeviceModelSettings, DefaultsMatchAFreshCamera) {
  DeviceModel m;
  EXPECT_EQ(m.workMode(), 1);
  EXPECT_EQ(m.reportedWorkMode(), 1);
  EXPECT_EQ(m.depthRange(), 0);
  EXPECT_EQ(m.pulseCount(), 200);
  EXPECT_EQ(m.rgbResolution(), 2);
  EXPECT_EQ(m.gmmGain(), 256);
  EXPECT_TRUE(m.rgbAecEnabled());
  // Range 0 is the first depthMax of group 0 in the default records.
  EXPECT_EQ(m.maxDepth(), 3600);
}

// The host reads the system bytes, changes only the first and writes them back. Values other than
// the defaults prove that bytes 1 to 4 come from the read and not from a constant.
TEST(DeviceModelSettings, ResetToBootmodeReadModifyWrite) {
  DeviceModel m;
  m.setSystemBytes({0, 9, 8, 7, 6});
  auto sys = controlGet(m, 18);
  sys[0] = 16;
  // Keeps the five meaningful bytes; the rest of the block is padding.
  sys.resize(5);
  ASSERT_EQ(controlSet(m, 18, sys), 0);
  EXPECT_TRUE(m.inBootMode());
  const auto cmds = m.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].dir, kGetCur);
  EXPECT_EQ(std::vector<uint8_t>(cmds[0].reply.begin(), cmds[0].reply.begin() + 5),
            (std::vector<uint8_t>{0, 9, 8, 7, 6}));
  EXPECT_EQ(std::vector<uint8_t>(cmds[1].payload.begin(), cmds[1].payload.begin() + 5),
            (std::vector<uint8_t>{16, 9, 8, 7, 6}));
  EXPECT_TRUE(m.nextCompositeFrame().empty());  // the camera has left for its loader
}

// The transfers still go through and are listed, so a test looking only at the command list would
// miss that nothing changed. The expected values are the defaults.
TEST(DeviceModelSettings, BadPrefixBytesAreRecordedButNotApplied) {
  DeviceModel m;
  hidSet(m, 23, {0, 3});  // not the "set" sub-command
  hidSet(m, 5, {0, 1, 1});
  controlSet(m, 2, {0, 5, 0});
  hidSet(m, 9, {9, 0});  // no such range
  EXPECT_EQ(m.workMode(), 1);
  EXPECT_EQ(m.gmmGain(), 256);
  EXPECT_EQ(m.bgThreshold(), 200);
  EXPECT_EQ(m.depthRange(), 0);
  EXPECT_EQ(m.commands().size(), 4u);
}

// ---- HID framing ----

TEST(DeviceModelHid, PayloadRecordedPerLengthByteAtMost61) {
  DeviceModel m;
  std::vector<uint8_t> big(61);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i + 1);
  // Marker, id and length byte take 3 of the 64 bytes, so at most 61 can be payload. A stated
  // length of 70 is cut to 61.
  hidSet(m, 21, big, 70);             // length byte larger than a report holds
  hidSet(m, 21, {3, 4, 1, 9, 9}, 3);  // bytes past the length byte are padding
  const auto cmds = m.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].payload, big);
  EXPECT_EQ(cmds[1].payload, (std::vector<uint8_t>{3, 4, 1}));
}

TEST(DeviceModelHid, RejectsReportsWithoutMarkerOrTooShort) {
  DeviceModel m;
  // The first byte is 0x55 where the marker 0xAA belongs; the rest would be a proper work mode
  // command, so the unchanged mode shows that it was ignored.
  uint8_t report[64] = {0x55, 23, 2, 1, 2};
  EXPECT_EQ(m.hidWrite(report, 64), 64);  // taken, ignored
  // Two bytes can't hold marker, id and length.
  EXPECT_EQ(m.hidWrite(report, 2), -EINVAL);
  EXPECT_EQ(m.hidWrite(nullptr, 64), -EFAULT);
  EXPECT_EQ(m.workMode(), 1);
  EXPECT_TRUE(m.commands().empty());
  EXPECT_EQ(m.rejectedHidReports(), 2);
}

// An acknowledgement repeats marker, id, length and payload of the command. Each one is read once,
// and a read with nothing waiting returns 0 rather than an error.
TEST(DeviceModelHid, ReadsNothingUnlessAcknowledging) {
  DeviceModel m;
  uint8_t in[64];
  EXPECT_EQ(m.hidRead(in, 64), 0);
  m.setHidAcknowledge(true);
  hidSet(m, 23, {1, 2});
  ASSERT_EQ(m.hidRead(in, 64), 64);
  EXPECT_EQ(in[0], 0xAA);
  EXPECT_EQ(in[1], 23);
  EXPECT_EQ(in[2], 2);
  EXPECT_EQ(in[3], 1);
  EXPECT_EQ(in[4], 2);
  EXPECT_EQ(m.hidRead(in, 64), 0);
  // A queued report is delivered in the same way, filled up to 64 bytes.
  m.queueHidReport({0xAA, 7, 1, 4});
  ASSERT_EQ(m.hidRead(in, 64), 64);
  EXPECT_EQ(in[1], 7);
}

// ---- Faults ----

TEST(DeviceModelFaults, FailuresPerChannelDirectionAndIdSwitchOnAndOff) {
  DeviceModel m;
  // A fault is tied to one direction and one id and lasts until it is set to 0 or all are cleared.
  m.failGet(6, -EIO);
  controlSet(m, 3, {0, 0, 0});
  int rc = 0;
  EXPECT_TRUE(controlGet(m, 6, &rc).empty());
  EXPECT_EQ(rc, -EIO);
  // Works because the SET above also selected calibration page 0.
  EXPECT_FALSE(controlGet(m, 16).empty());  // other ids unaffected
  m.failGet(6, 0);
  EXPECT_FALSE(controlGet(m, 6).empty());

  m.failSet(2, -ETIMEDOUT);
  EXPECT_EQ(controlSet(m, 2, {1, 0x10, 0}), -ETIMEDOUT);
  EXPECT_EQ(m.bgThreshold(), 200);  // a failed SET is not applied
  m.failHid(23, -EPIPE);
  EXPECT_EQ(hidSet(m, 23, {1, 2}), -EPIPE);
  EXPECT_EQ(m.workMode(), 1);
  m.clearFailures();
  EXPECT_EQ(controlSet(m, 2, {1, 0x10, 0}), 0);
  EXPECT_EQ(hidSet(m, 23, {1, 2}), 64);
  EXPECT_EQ(m.workMode(), 2);
  const auto cmds = m.commands();
  ASSERT_GE(cmds.size(), 4u);
  // Entry 0 is the SET that chose the group and entry 1 the GET that failed.
  EXPECT_EQ(cmds[1].result, -EIO);  // failed exchanges are still recorded
}

TEST(DeviceModelFaults, ShortTransfer) {
  DeviceModel m;
  // Limits later transfers on this id to 10 bytes, in both directions.
  m.setShortTransfer(19, 10);
  controlSet(m, 19, {17});  // SET of the item still arrives (its first byte is within 10)
  // The 0xEE fill makes it visible where the device stopped writing: byte 10 must keep it.
  std::vector<uint8_t> block(64, 0xEE);
  EXPECT_EQ(m.controlTransfer(19, kGetCur, block.data(), 64), 10);
  const auto full = textAnswer(17, "TNL-TOF-MB-V2.1");
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 10),
            std::vector<uint8_t>(full.begin(), full.begin() + 10));
  EXPECT_EQ(block[10], 0xEE);
  // The query call has no way to return a byte count, so a short transfer becomes an error there,
  // while controlTransfer reports the 10 bytes.
  EXPECT_EQ(m.controlQuery(19, kGetCur, block.data(), 64), -EPIPE);
  // A limit of the full block size is the same as no limit.
  m.setShortTransfer(19, 64);
  EXPECT_EQ(m.controlTransfer(19, kGetCur, block.data(), 64), 64);
  EXPECT_EQ(m.controlQuery(19, kGetCur, block.data(), 64), 0);
}

// Repeatable garbage lets a failing host test be run again with the same bytes. The stored record
// is untouched, so the good answer returns once the fault is off.
TEST(DeviceModelFaults, GarbageRepliesAreDeterministicAndSwitchOff) {
  DeviceModel m;
  controlSet(m, 3, {0, 0, 0});
  const auto good = controlGet(m, 6);
  m.setGarbageReplies(6, true);
  const auto bad1 = controlGet(m, 6);
  const auto bad2 = controlGet(m, 6);
  EXPECT_NE(bad1, good);
  EXPECT_EQ(bad1, bad2);
  m.setGarbageReplies(6, false);
  EXPECT_EQ(controlGet(m, 6), good);
}

}  // namespace
}  // namespace tarnel::virt
