// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the stream-preparation sequence and the information, measuring-range and calibration reads.
#include <android/log.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ProtocolRig.h"

namespace tarnel::test {
namespace {

namespace cmd = virt::cmd;

// ---- The preparation as the camera sees it ----

std::vector<Wire> preparationWires() {
  // Builds the exact sequence expected on the wire: 10 information commands, 2 HID commands, 6 for
  // the measuring ranges, the threshold, the colour sensor, 30 for the calibration and the pulse
  // count, 51 in all. A change to the order or payloads of the preparation has to be mirrored
  // here.
  std::vector<Wire> w;
  for (uint8_t item = 17; item <= 21; ++item) {
    // The SET names the item and the GET after it fetches the answer, so the two must stay paired.
    // Item 18, for example, is the serial number.
    w.push_back(ctlSet(cmd::kDeviceInfo, {item}));
    w.push_back(ctlGet(cmd::kDeviceInfo));
  }
  w.push_back(hid(cmd::kDepthRange, {0, 0}));
  w.push_back(hid(cmd::kWorkMode, {1, 1}));
  for (uint8_t g = 0; g < 3; ++g) {
    // Measuring ranges and calibration pages share the select command. Here the group comes first
    // in a three-byte payload; for the calibration the page comes second in a two-byte one.
    w.push_back(ctlSet(cmd::kSelect, {g, 0, 0}));
    w.push_back(ctlGet(cmd::kMeasuringRange));
  }
  w.push_back(ctlSet(cmd::kBgThreshold, {1, 200, 0}));
  // Width and height travel low byte first: 640 is 0x0280 and goes out as 0x80, 0x02.
  w.push_back(hid(cmd::kColourSensor, cat({{2, 1}, le16(640), le16(360), {30, 2}})));
  // Pages 0 to 14 are each selected and then read. Page 10 is the one GetCameraTransfer asks for.
  for (uint8_t page = 0; page < 15; ++page) {
    w.push_back(ctlSet(cmd::kSelect, {0, page}));
    w.push_back(ctlGet(cmd::kCalibration));
  }
  // Needs no select before it, unlike the other reads of the preparation.
  w.push_back(ctlGet(cmd::kPulseCount));
  return w;
}

class PreparationTest : public ::testing::TestWithParam<Transport> {};

// Runs once per transport with the same expected commands, so both paths must look alike to the
// camera and leave the same state in the engine.
TEST_P(PreparationTest, CommandsInOrderAndWhatTheEngineKept) {
  ProtocolRig rig(GetParam());
  ASSERT_TRUE(rig.connected);
  UVCPreview& e = *rig.engine;
  // Must exist before prepare() runs, since the log lines checked below are written during the
  // preparation.
  LogCapture cap;
  ASSERT_EQ(rig.prepare(), 0);
  expectWires(rig.model().commands(), preparationWires());

  const virt::DeviceInfo info = virt::DeviceInfo::Default();
  EXPECT_STREQ(e.deviceInfo().pcba(), info.pcba.c_str());
  EXPECT_STREQ(e.deviceInfo().serialNumber(), info.serialNumber.c_str());
  EXPECT_STREQ(e.deviceInfo().firmwareVersion(), info.firmwareVersion.c_str());
  EXPECT_STREQ(e.deviceInfo().hardwareVersion(), info.hardwareVersion.c_str());
  EXPECT_STREQ(e.deviceInfo().flashType(), info.flashType.c_str());
  EXPECT_EQ(e.deviceInfo().oldSensorFlag(), 0);  // "..._a10": version 10
  EXPECT_TRUE(cap.contains("sensor type version is 10  "));
  EXPECT_TRUE(cap.contains("Fn:GetPCBA PCBA:" + info.pcba + ".\n"));
  EXPECT_TRUE(cap.contains("Fn:GetSN SN:" + info.serialNumber + ".\n"));
  EXPECT_TRUE(cap.contains("Fn:GetFlashType FlashType:" + info.flashType + "\n"));

  const CalibrationReader& reads = e.calibrationReader();
  const MeasuringRange* kept[3] = {&reads.measuringRange(0), &reads.measuringRange(1),
                                   &reads.measuringRange(2)};
  for (int g = 0; g < 3; ++g) {
    const auto want = virt::MeasuringRangeRecord::Default(g);
    // The kept mode equals the group index, which shows that no group's answer was stored in
    // another group's slot.
    EXPECT_EQ(unpacked(kept[g]->mode), g);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(unpacked(kept[g]->depthMax[i]), want.depthMax[i]) << g << i;
      EXPECT_EQ(unpacked(kept[g]->rangeMax[i]), want.rangeMax[i]) << g << i;
      EXPECT_EQ(unpacked(kept[g]->rangeMin[i]), want.rangeMin[i]) << g << i;
    }
  }
  EXPECT_TRUE(
      cap.contains("mode:0 depthMax:(3600, 5075, 7500) near:(150, 3200) mid:(200, 4400) far:(300, 6800)\n "));

  // Decode tables of all nine ranges and the maximum depth of range 0.
  for (DepthRange r = 0; r < 9; ++r) EXPECT_NE(e.depthDecoder().GetDepthDecodeTab(r), nullptr) << int(r);
  // Range 0 is the first entry of group 0, whose depthMax is 3600.
  EXPECT_EQ(e.maxDepth(), 3600);
  EXPECT_EQ(e.getBGThreshold(), 200);

  const virt::Calibration cal = virt::Calibration::Default();
  const CameraCalibration& kc = e.calibrationReader().calibration();
  // Compares the bytes of the whole array, so the doubles must arrive without any conversion or
  // rounding.
  EXPECT_EQ(0, std::memcmp(kc.depthIntrinsic, cal.depthIntrinsic.data(), sizeof kc.depthIntrinsic));
  EXPECT_EQ(0, std::memcmp(kc.depthDistortion, cal.depthDistortion.data(), sizeof kc.depthDistortion));
  EXPECT_EQ(0, std::memcmp(kc.rgbIntrinsic, cal.rgbIntrinsic.data(), sizeof kc.rgbIntrinsic));
  EXPECT_EQ(0, std::memcmp(kc.rgbDistortion, cal.rgbDistortion.data(), sizeof kc.rgbDistortion));
  EXPECT_EQ(0, std::memcmp(kc.rotation, cal.rotation.data(), sizeof kc.rotation));
  EXPECT_EQ(0, std::memcmp(kc.translation, cal.translation.data(), sizeof kc.translation));
  EXPECT_EQ(0, std::memcmp(kc.essential, cal.essential.data(), sizeof kc.essential));
  EXPECT_EQ(0, std::memcmp(kc.fundamental, cal.fundamental.data(), sizeof kc.fundamental));
  EXPECT_NE(e.coordinateMapper(), nullptr);

  const auto table = rig.model().pulseCountTable();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(e.settings().pulseCountEntry(i), table[i]) << i;
  // Of the ten entries read, the first becomes the pulse count in use.
  EXPECT_EQ(e.getPulseCount(), table[0]);
  char line[160];
  // The log line shows entry 0 first and then the nine others in three groups of three.
  std::snprintf(line, sizeof line, "prepare_preview: Get pulse count: %d; %d,%d,%d\t%d,%d,%d\t%d,%d,%d\n",
                table[0], table[1], table[2], table[3], table[4], table[5], table[6], table[7], table[8],
                table[9]);
  // Starts false, so a missing line fails the test just as a line with another priority does.
  bool infoPriority = false;
  for (const auto& l : cap.lines())
    if (l.text.find(line) != std::string::npos) infoPriority = l.prio == ANDROID_LOG_INFO;
  EXPECT_TRUE(infoPriority);
}

INSTANTIATE_TEST_SUITE_P(Transports, PreparationTest, ::testing::Values(Transport::V4l2, Transport::Uvc),
                         transportName);

// Three kinds of read fail, yet prepare() still returns 0. What each failure leaves behind is then
// checked: empty texts, zero ranges and an unchanged pulse count.
TEST(PreparationFailureTest, FailingReadsAreOnlyLoggedAndThePulseCountIsKept) {
  ProtocolRig rig(Transport::V4l2);
  UVCPreview& e = *rig.engine;
  rig.model().failGet(cmd::kDeviceInfo, -EIO);
  rig.model().failGet(cmd::kMeasuringRange, -EIO);
  rig.model().failGet(cmd::kPulseCount, -EIO);
  LogCapture cap;
  ASSERT_EQ(rig.prepare(), 0);
  EXPECT_TRUE(cap.contains("Fn:GetPCBA is failed. \n"));
  EXPECT_TRUE(cap.contains("Fn:GetSN is failed. \n"));
  for (int g = 0; g < 3; ++g)
    EXPECT_TRUE(
        cap.contains("Fn:UpdateMeasuringRange get m_RangeValue_" + std::to_string(g) + " is failed.\n"));
  // A consequence of the failed range read: depthMax is still 0 when the decode tables are set up.
  EXPECT_TRUE(cap.contains("Fn:InitDepthDecodeTab depthMax:0 is invalid."));
  EXPECT_STREQ(e.deviceInfo().pcba(), "");
  EXPECT_STREQ(e.deviceInfo().firmwareVersion(), "");
  EXPECT_STREQ(e.deviceInfo().flashType(), "nor");  // the failed GET leaves the request: an empty answer
  // The record keeps its own group number although no answer came; its values stay 0.
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).mode), 1);
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).depthMax[0]), 0);
  // A failed table read keeps the recorded pulse count rather than taking a zero entry.
  EXPECT_EQ(e.getPulseCount(), 200);
  EXPECT_TRUE(cap.contains("Fn:prepare_preview get pulse count is failed.\n"));
  // The calibration still came through.
  EXPECT_NE(e.calibrationReader().calibration().depthIntrinsic[0], 0.0);
}

// ---- Information reads ----

class InfoReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig.connected); }
  // One read into a 64-byte buffer of 'Z'.
  std::string read(bool (UVCPreview::*op)(uvc_stream_ctrl*, char*, int), bool* ok = nullptr) {
    char buf[64];
    // The filler tells three outcomes apart: 'Z' left in place means untouched, an empty string
    // means cleared, and other text is an answer.
    std::memset(buf, 'Z', sizeof buf);
    const bool r = (rig.engine->*op)(rig.engine->streamCtrl(), buf, 64);
    if (ok) *ok = r;
    // strnlen stops at the end of the array, because an untouched buffer has no terminator and
    // then comes back as 64 letters.
    return std::string(buf, strnlen(buf, sizeof buf));
  }
  void setFirmware(const std::string& text) {
    // Starts from the default record, so that only the firmware text differs between rows.
    virt::DeviceInfo info = virt::DeviceInfo::Default();
    info.firmwareVersion = text;
    rig.model().setDeviceInfo(info);
  }
  ProtocolRig rig{Transport::V4l2};
};

TEST_F(InfoReadTest, OldSensorFlagFromTheFirmwareVersion) {
  // The preset is the flag before the read and flag is the value expected after it. Giving both
  // shows whether the read changed the flag or left it alone.
  struct Row {
    std::string text;
    int preset;
    int flag;
    int version;  // -1: no version line
  };
  // The number follows the last underscore and one letter. Version 7 sets the flag and 8 clears
  // it, so the boundary lies between them; no digits count as 0 and set it. Without an underscore
  // the flag keeps its preset, and two rows with opposite presets prove that.
  const Row rows[] = {
      {"TNL_RV1108_V2.3.1_a7", 0, 1, 7},
      {"TNL_RV1108_V2.3.1_a12", 1, 0, 12},
      {"TNLRV1108V2.3.1", 1, 1, -1},
      {"TNLRV1108V2.3.1", 0, 0, -1},
      {"FW_x", 0, 1, 0},                      // nothing after the letter
      {"FW_b8rc2", 1, 0, 8},                  // leading digits only
      {std::string(62, 'v') + "_", 0, 1, 0},  // 63 characters ending in '_': the skip stays inside the text
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    setFirmware(r.text);
    rig.engine->deviceInfo().setOldSensorFlag(static_cast<uint8_t>(r.preset));
    // One capture per row; the check that no version line was logged would otherwise find the line
    // of an earlier row.
    LogCapture cap;
    bool ok = false;
    EXPECT_EQ(read(&UVCPreview::GetFWVer, &ok), r.text);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rig.engine->deviceInfo().oldSensorFlag(), r.flag);
    if (r.version >= 0) {
      EXPECT_TRUE(cap.contains("sensor type version is " + std::to_string(r.version) + "  "));
    } else {
      EXPECT_FALSE(cap.contains("sensor type version is"));
    }
    EXPECT_TRUE(cap.contains("Fn:GetFWVer fwVer:" + r.text + "\n"));
  }
}

TEST_F(InfoReadTest, FlashTypeRules) {
  struct Row {
    std::string text;
    bool echo;
    std::string want;
  };
  // An empty answer turns into "nor" only if the camera echoes the requested item. Without the
  // echo it stays empty, and text that is present is returned as it is in both cases.
  const Row rows[] = {{"", true, "nor"}, {"", false, ""}, {"nand", true, "nand"}, {"spi", false, "spi"}};
  for (const Row& r : rows) {
    virt::DeviceInfo info = virt::DeviceInfo::Default();
    info.flashType = r.text;
    rig.model().setDeviceInfo(info);
    rig.model().setInfoEchoesItem(r.echo);
    bool ok = false;
    EXPECT_EQ(read(&UVCPreview::GetFlashType, &ok), r.want) << r.text << r.echo;
    EXPECT_TRUE(ok);
  }
  rig.model().setInfoEchoesItem(true);
  rig.model().failGet(cmd::kDeviceInfo, -EIO);
  bool ok = true;
  // A failed GET still fills in "nor", so a caller has to look at the return value to tell this
  // from a real answer.
  EXPECT_EQ(read(&UVCPreview::GetFlashType, &ok), "nor");
  EXPECT_FALSE(ok);
}

TEST_F(InfoReadTest, FailuresLeaveOrEmptyTheBufferAsTheItemSays) {
  LogCapture cap;
  rig.model().failGet(cmd::kDeviceInfo, -EIO);
  bool ok = true;
  // After a failed GET the board and serial reads leave the caller's buffer alone, while the
  // firmware and hardware reads empty it.
  EXPECT_EQ(read(&UVCPreview::GetPCBA, &ok), std::string(64, 'Z'));  // unchanged
  EXPECT_FALSE(ok);
  EXPECT_EQ(read(&UVCPreview::GetSN, &ok), std::string(64, 'Z'));
  EXPECT_FALSE(ok);
  EXPECT_EQ(read(&UVCPreview::GetFWVer, &ok), "");  // emptied
  EXPECT_FALSE(ok);
  EXPECT_EQ(read(&UVCPreview::GetHWVer, &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(cap.contains("Fn:GetPCBA is failed. \n"));
  EXPECT_TRUE(cap.contains("Fn:GetSN is failed. \n"));

  rig.model().clearFailures();
  rig.model().failSet(cmd::kDeviceInfo, -EIO);
  cap.clear();
  // When the SET itself fails, all five reads behave alike: they return false and do not touch the
  // buffer.
  for (auto op : {&UVCPreview::GetPCBA, &UVCPreview::GetSN, &UVCPreview::GetFWVer, &UVCPreview::GetHWVer,
                  &UVCPreview::GetFlashType}) {
    EXPECT_EQ(read(op, &ok), std::string(64, 'Z'));
    EXPECT_FALSE(ok);
  }
  // The serial read logs slightly different text for the two failures: no space before the line
  // end after a failed SET, one space after a failed GET. The board read uses the text with the
  // space for both.
  EXPECT_TRUE(cap.contains("Fn:GetSN is failed.\n"));
  EXPECT_EQ(cap.count("Fn:GetPCBA is failed. \n"), 1);
  // Only the SET went out for each item.
  const auto cmds = rig.model().commands();
  // The last command being a SET shows that no GET followed the failed request.
  EXPECT_EQ(cmds.back().dir, virt::kSetCur);
}

TEST_F(InfoReadTest, ReadsOnTheWireAndTheGettersCopyWithoutTerminator) {
  rig.model().clearCommands();
  char buf[64] = {};
  // One byte longer than the length passed in, so the text stays terminated even if all 64 bytes
  // were written.
  char kept[65] = {};
  EXPECT_TRUE(rig.engine->GetSN(rig.engine->streamCtrl(), kept, 64));
  EXPECT_STREQ(kept, virt::DeviceInfo::Default().serialNumber.c_str());
  expectWires(rig.model().commands(), {ctlSet(cmd::kDeviceInfo, {18}), ctlGet(cmd::kDeviceInfo)});
  // Fills the engine's kept copy, which getSn() answers from; GetSN above wrote into the caller's
  // buffer.
  rig.engine->deviceInfo().readAll(rig.engine->streamCtrl());  // what the preparation keeps
  const std::string sn = virt::DeviceInfo::Default().serialNumber;
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(rig.engine->getSn(buf), 0);
  EXPECT_EQ(std::string(buf, sn.size()), sn);
  EXPECT_EQ(buf[sn.size()], 'Z');  // no terminating zero written
  // The camera object's getters give the same.
  std::memset(buf, 0, sizeof buf);
  rig.camera.getSn(buf);
  EXPECT_STREQ(buf, sn.c_str());
  // A 63-character answer is kept whole and terminated.
  virt::DeviceInfo info = virt::DeviceInfo::Default();
  // 70 characters do not fit: the 64-byte field leaves room for 63 and the terminating zero, so
  // the last 7 are dropped.
  info.pcba = std::string(70, 'P');
  rig.model().setDeviceInfo(info);
  char pcba[65] = {};
  EXPECT_TRUE(rig.engine->GetPCBA(rig.engine->streamCtrl(), pcba, 64));
  EXPECT_EQ(std::string(pcba), std::string(63, 'P'));
  rig.engine->deviceInfo().readAll(rig.engine->streamCtrl());
  EXPECT_EQ(std::string(rig.engine->deviceInfo().pcba()), std::string(63, 'P'));
  std::memset(buf, 0, sizeof buf);
  rig.engine->getPCBA(buf);
  EXPECT_EQ(std::string(buf, strnlen(buf, 64)), std::string(63, 'P'));
}

// ---- Measuring ranges ----

TEST(MeasuringRangeTest, OldVersionAnswerKeepsAllRecordsAndLogsOncePerGroup) {
  ProtocolRig rig(Transport::V4l2);
  UVCPreview& e = *rig.engine;
  {
    // Puts recognisable numbers into group 1 before the preparation; they must survive an answer
    // whose depthMax is 0.
    MeasuringRange r = e.calibrationReader().measuringRange(1);
    r.depthMax[0] = 1111;
    r.rangeMax[2] = 2222;
    e.calibrationReader().setMeasuringRange(1, r);
  }
  rig.model().setOldStyleMeasuringRanges(true);
  LogCapture cap;
  ASSERT_EQ(rig.prepare(), 0);
  // One line for each of the three groups, so an old-style answer in one group does not end the
  // reading of the others.
  EXPECT_EQ(cap.count("Fn:UpdateMeasuringRange GetMeasuringRange old version depthMa=0.\n"), 3);
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).depthMax[0]), 1111);
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).rangeMax[2]), 2222);
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).mode), 1);
  // Group 0 was given no values beforehand and therefore still holds 0.
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(0).depthMax[0]), 0);
}

// 11 is the smallest rangeMax taken.
TEST(MeasuringRangeTest, RangeMaxBelowElevenKeepsThatEntryOnly) {
  ProtocolRig rig(Transport::Uvc);
  UVCPreview& e = *rig.engine;
  virt::MeasuringRangeRecord rec = virt::MeasuringRangeRecord::Default(1);
  // One value on the limit, one just below it and one well above it.
  rec.rangeMax = {11, 10, 7500};
  rig.model().setMeasuringRange(1, rec);
  {
    MeasuringRange r = e.calibrationReader().measuringRange(1);
    // Both entries start at 1234. The first must be replaced by 11, while the second must keep
    // 1234 because the camera's 10 is refused.
    r.rangeMax[0] = 1234;
    r.rangeMax[1] = 1234;
    e.calibrationReader().setMeasuringRange(1, r);
  }
  ASSERT_EQ(rig.prepare(), 0);  // streamCtrl negotiated
  // The preparation has already read all groups once; clearing its commands leaves just the single
  // update below to compare.
  rig.model().clearCommands();
  e.calibrationReader().updateMeasuringRange(e.streamCtrl(), 1);
  expectWires(rig.model().commands(), {ctlSet(cmd::kSelect, {1, 0, 0}), ctlGet(cmd::kMeasuringRange)});
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).mode), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).depthMax[i]), unpacked(rec.depthMax[i]));
    EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).rangeMin[i]), unpacked(rec.rangeMin[i]));
  }
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).rangeMax[0]), 11);
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).rangeMax[1]), 1234);
  EXPECT_EQ(unpacked(e.calibrationReader().measuringRange(1).rangeMax[2]), 7500);
}

TEST(MeasuringRangeTest, GetMeasuringRangeCopiesTheWholeRecordAndNeedsAControlBlock) {
  ProtocolRig rig(Transport::V4l2);
  UVCPreview& e = *rig.engine;
  // The mode passed in selects the group to read, so the 2 here brings back the record of group 2.
  MeasuringRange rec{2, {}, {}, {}};
  EXPECT_FALSE(e.GetMeasuringRange(nullptr, rec));
  // A null control block is turned down before anything is sent to the camera.
  EXPECT_TRUE(rig.model().commands().empty());
  EXPECT_TRUE(e.GetMeasuringRange(e.streamCtrl(), rec));
  EXPECT_EQ(unpacked(rec.mode), 2);
  EXPECT_EQ(unpacked(rec.depthMax[2]), virt::MeasuringRangeRecord::Default(2).depthMax[2]);
  rig.model().failSet(cmd::kSelect, -EIO);
  EXPECT_FALSE(e.GetMeasuringRange(e.streamCtrl(), rec));
  EXPECT_EQ(rig.model().commands().back().id, cmd::kSelect);  // no GET after a failed select
}

// ---- Calibration reads ----

struct CalibrationItem {
  // Has to be spelled as the engine logs it, because the test builds the expected message from
  // this text.
  const char* name;
  bool (UVCPreview::*op)(uvc_stream_ctrl*, double*);
  int count;
};

const CalibrationItem kCalibrationItems[] = {
    {"GetDepthCameraIntrinsic", &UVCPreview::GetDepthCameraIntrinsic, 9},
    {"GetDepthCameraDistortion", &UVCPreview::GetDepthCameraDistortion, 8},
    {"GetRgbCameraIntrinsic", &UVCPreview::GetRgbCameraIntrinsic, 9},
    {"GetRgbCameraDistortion", &UVCPreview::GetRgbCameraDistortion, 8},
    {"GetCameraRotation", &UVCPreview::GetCameraRotation, 9},
    {"GetCameraTransfer", &UVCPreview::GetCameraTransfer, 3},
    {"GetCameraE", &UVCPreview::GetCameraE, 9},
    {"GetCameraF", &UVCPreview::GetCameraF, 9},
};

TEST(CalibrationReadTest, WithoutAPreparedStreamEachReadIsAtAWrongTime) {
  ProtocolRig rig(Transport::V4l2);
  for (const CalibrationItem& item : kCalibrationItems) {
    SCOPED_TRACE(item.name);
    LogCapture cap;
    // Nine slots fit the largest array, and the 7.0 filler shows whether a refused read wrote
    // anything.
    std::vector<double> dst(9, 7.0);
    EXPECT_FALSE((rig.engine->*item.op)(nullptr, dst.data()));
    EXPECT_EQ(dst, std::vector<double>(9, 7.0));
    EXPECT_TRUE(cap.contains(std::string("Fn:") + item.name + " at a wrong time."));
  }
  EXPECT_TRUE(rig.model().commands().empty());
}

TEST(CalibrationReadTest, FailedPagesLeaveZerosOrTheOldValues) {
  ProtocolRig rig(Transport::V4l2);
  UVCPreview& e = *rig.engine;
  std::vector<double> dst(9, 7.0);
  rig.model().failGet(cmd::kCalibration, -EIO);
  // The select succeeds and only the GET fails, so the answer buffer is copied out although the
  // call returns false.
  EXPECT_FALSE(e.GetDepthCameraIntrinsic(e.streamCtrl(), dst.data()));
  EXPECT_EQ(dst, std::vector<double>(9, 0.0));  // the zeroed answer buffer

  rig.model().clearFailures();
  rig.model().failSet(cmd::kSelect, -EIO);
  dst.assign(9, 7.0);
  // Here the select fails, the read ends before any copy, and the old values remain.
  EXPECT_FALSE(e.GetCameraTransfer(e.streamCtrl(), dst.data()));
  EXPECT_EQ(dst, std::vector<double>(9, 7.0));

  rig.model().clearFailures();
  LogCapture cap;
  rig.model().clearCommands();
  EXPECT_TRUE(e.GetCameraTransfer(e.streamCtrl(), dst.data()));
  expectWires(rig.model().commands(), {ctlSet(cmd::kSelect, {0, 10}), ctlGet(cmd::kCalibration)});
  const auto t = virt::Calibration::Default().translation;
  // A translation has three values, so only the first three of the nine slots are compared.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dst[i], t[i]);
  char line[96];
  std::snprintf(line, sizeof line, "Transfer:%08.6f %08.6f %08.6f\n", t[0], t[1], t[2]);
  EXPECT_TRUE(cap.contains(line));
  // The dump shows the page's read length.
  EXPECT_TRUE(cap.contains("cmdid:16 GET lenth:25 "));
}

TEST(CalibrationReadTest, ExtrinsicRecordIsTheFourArraysInOrder) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  CameraExtrinsicParameter p{};
  // The rig still has its default calibration, so exact equality proves that the numbers pass from
  // the device to the camera object's getter unaltered.
  rig.camera.getCameraExtrinsicPara(&p);
  const virt::Calibration cal = virt::Calibration::Default();
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(p.rotation[i], cal.rotation[i]);
    EXPECT_EQ(p.e[i], cal.essential[i]);
    EXPECT_EQ(p.f[i], cal.fundamental[i]);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.translation[i], cal.translation[i]);
}

}  // namespace
}  // namespace tarnel::test
