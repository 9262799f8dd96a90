// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the device settings commands: wire bytes, channels, recorded state, waits and forwards.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ProtocolRig.h"
#include "depth/DepthDecoder.h"
#include "model/FrameSource.h"
#include "protocol/DeviceCommands.h"
#include "registration/CoordinateMapper.h"

namespace tarnel::test {
namespace {

namespace cmd = virt::cmd;
using Ch = DeviceModel::Command::Channel;

// Copies the bits through memcpy, because reading a float through an integer pointer is undefined,
// then emits the low byte first by shifting, so the result does not depend on the host's byte
// order. 12.5f has the bits 0x41480000 and becomes 0, 0, 0x48, 0x41.
std::vector<uint8_t> floatBytes(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 24)};
}

// Gives 255, 2, 3, 255, 5, 6 and so on up to 255 at index 24. The entries between the 255s are all
// different, so a shifted, swapped or cut-off matrix shows up when the payload is compared.
std::vector<uint8_t> weightMatrix25() {
  std::vector<uint8_t> m(25);
  for (int i = 0; i < 25; ++i) m[i] = static_cast<uint8_t>(i % 3 == 0 ? 255 : i + 1);
  return m;
}

// One row of the command table: what the test does on a prepared engine
// (running, no stream), the commands the camera sees, and the state afterwards.
struct CommandCase {
  const char* name;
  // Runs before the command log is cleared, so whatever it sends does not count towards the
  // expected wires.
  std::function<void(UVCPreview&)> before;  // may be empty
  // Its return value is compared with the expected result. Calls that return a bool map it to 0 or
  // -1 themselves.
  std::function<int(UVCPreview&)> act;
  int result;
  // The complete list in sending order. An empty list demands that nothing is sent.
  std::vector<Wire> wires;
  // May be null when the wire bytes are all there is to check.
  std::function<void(UVCPreview&)> check;
};

// Builds the table anew for each caller. The rows hold functions on an engine rather than an
// engine, so the same table serves both transports, and each row states its whole starting point
// in its own set-up step.
std::vector<CommandCase> commandCases() {
  // The matrix rows capture this by value, because their lambdas run after this function has
  // returned.
  const auto m25 = weightMatrix25();
  return {
      {"setDepthRange",
       nullptr,
       [](UVCPreview& e) { return e.setDepthRange(4); },
       0,
       {hid(cmd::kDepthRange, {4, 0})},
       [](UVCPreview& e) {
         EXPECT_EQ(e.getDepthRange(), 4);
         // Depth ranges count through the measuring-range records in threes: range 4 is 1 * 3 + 1,
         // so its maximum depth is entry 1 of record 1.
         EXPECT_EQ(e.maxDepth(), unpacked(e.calibrationReader().measuringRange(1).depthMax[1]));
       }},
      {"setDeviceWorkMode 0",
       [](UVCPreview& e) {
         // Moves the engine away from its prepared state first. Resolution 1 and width 123 are
         // markers: if they are still there after the command, mode 0 left the colour output
         // alone.
         e.setDepthFrameEnabled(false);
         e.setColourPresent(false);
         e.settings().recordRgbResolution(1);
         e.setRgbOutputSize(123, e.stream().rgbOutHeight.load());
       },
       [](UVCPreview& e) { return e.setDeviceWorkMode(e.streamCtrl(), 0); },
       0,
       {hid(cmd::kWorkMode, {1, 0})},
       [](UVCPreview& e) {
         EXPECT_EQ(e.settings().workMode(), 0);
         EXPECT_FALSE(e.stream().depthFrameEnabled.load());
         EXPECT_TRUE(e.stream().irFrameEnabled.load());
         EXPECT_FALSE(e.stream().rgbPresent.load());
         EXPECT_EQ(e.settings().rgbResolution(), 1);
         // The marker width from the set-up step. A mode that chose a colour size would have
         // replaced it.
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 123);
         EXPECT_EQ(e.stream().rgbOutHeight.load(), 640);
       }},
      {"setDeviceWorkMode 2",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceWorkMode(e.streamCtrl(), 2); },
       0,
       {hid(cmd::kWorkMode, {1, 2})},
       [](UVCPreview& e) {
         EXPECT_EQ(e.settings().workMode(), 2);
         EXPECT_FALSE(e.stream().depthFrameEnabled.load());
         EXPECT_FALSE(e.stream().irFrameEnabled.load());
         EXPECT_TRUE(e.stream().rgbPresent.load());
         // Mode 2 selects colour resolution 0, which is 1920x1080 on the sensor and therefore 1080
         // wide and 1920 high in portrait.
         EXPECT_EQ(e.settings().rgbResolution(), 0);
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 1080);
         EXPECT_EQ(e.stream().rgbOutHeight.load(), 1920);
       }},
      {"setDeviceWorkMode standby",
       [](UVCPreview& e) { e.setRgbOutputSize(123, e.stream().rgbOutHeight.load()); },
       [](UVCPreview& e) { return e.setDeviceWorkMode(e.streamCtrl(), UVCPreview::STANDBY_WORK_MODE); },
       0,
       {hid(cmd::kWorkMode, {1, 3})},
       [](UVCPreview& e) {
         EXPECT_EQ(e.settings().workMode(), 3);
         EXPECT_FALSE(e.stream().depthFrameEnabled.load());
         EXPECT_FALSE(e.stream().irFrameEnabled.load());
         EXPECT_FALSE(e.stream().rgbPresent.load());
         // Standby turns the three images off but does not recompute the colour size, so the
         // marker width survives.
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 123);
       }},
      {"setDeviceWorkMode 1 from 2",
       [](UVCPreview& e) { e.setDeviceWorkMode(e.streamCtrl(), 2); },
       [](UVCPreview& e) { return e.setDeviceWorkMode(e.streamCtrl(), 1); },
       0,
       {hid(cmd::kWorkMode, {1, 1})},
       [](UVCPreview& e) {
         EXPECT_TRUE(e.stream().depthFrameEnabled.load());
         EXPECT_TRUE(e.stream().rgbPresent.load());
         // Mode 1 selects colour resolution 2. Coming from mode 2, whose output is 1080x1920,
         // makes the change to 480x640 visible.
         EXPECT_EQ(e.settings().rgbResolution(), 2);
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 480);
         EXPECT_EQ(e.stream().rgbOutHeight.load(), 640);
       }},
      {"setDeviceDataType 8",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceDataType(e.streamCtrl(), 8); },
       0,
       {hid(cmd::kDataType, {6})},
       [](UVCPreview& e) {
         // The record keeps the caller's number 8, while the camera is sent its own code for it,
         // 6.
         EXPECT_EQ(e.settings().dataType(), 8);
         EXPECT_EQ(e.stream().depthOutWidth.load(), 360);  // portrait 640x360
         EXPECT_EQ(e.stream().depthOutHeight.load(), 640);
       }},
      {"setDeviceDataType 9",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceDataType(e.streamCtrl(), 9); },
       0,
       {hid(cmd::kDataType, {10})},
       [](UVCPreview& e) {
         EXPECT_EQ(e.settings().dataType(), 9);
         EXPECT_EQ(e.stream().depthOutWidth.load(), 480);
         EXPECT_EQ(e.stream().depthOutHeight.load(), 640);
       }},
      {"setDeviceDataType unknown",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceDataType(e.streamCtrl(), 42); },
       0,
       {hid(cmd::kDataType, {0})},
       [](UVCPreview& e) { EXPECT_EQ(e.settings().dataType(), 42); }},
      {"setBGThreshold",
       nullptr,
       [](UVCPreview& e) { return e.setBGThreshold(20); },
       0,
       {ctlSet(cmd::kBgThreshold, {1, 200, 0})},
       [](UVCPreview& e) { EXPECT_EQ(e.getBGThreshold(), 200); }},
      {"setDeviceBGThreshold",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceBGThreshold(e.streamCtrl(), 300); },
       0,
       {ctlSet(cmd::kBgThreshold, cat({{1}, le16(3000)}))},
       [](UVCPreview& e) { EXPECT_EQ(e.getBGThreshold(), 3000); }},
      {"setGmmGain",
       nullptr,
       [](UVCPreview& e) { return e.setGmmGain(1000); },
       0,
       {hid(cmd::kGmmGain, cat({{1}, le16(1000)}))},
       [](UVCPreview& e) { EXPECT_EQ(e.getGmmGain(), 1000); }},
      {"setDeviceGmmGain",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceGmmGain(e.streamCtrl(), 4000); },
       0,
       {hid(cmd::kGmmGain, cat({{1}, le16(4000)}))},
       [](UVCPreview& e) { EXPECT_EQ(e.getGmmGain(), 4000); }},
      {"setRgbResolution 2 while streaming",
       [](UVCPreview& e) { e.settings().recordRgbResolution(0); },
       [](UVCPreview& e) { return e.setRgbResolution(2); },
       0,
       {hid(cmd::kColourSensor, cat({{2, 1}, le16(640), le16(360), {30, 2}}))},
       [](UVCPreview& e) {
         // The setter sends nothing when the resolution is already the recorded one, which is why
         // the set-up step records 0 first. Without it, asking for 2 would leave the wire empty,
         // as the row for the same resolution shows.
         EXPECT_EQ(e.settings().rgbResolution(), 2);
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 480);  // 640x480 in portrait
         EXPECT_EQ(e.stream().rgbOutHeight.load(), 640);
         // Marks a change in progress, so it has to be down again once the setter has returned.
         EXPECT_FALSE(e.runState().isSettingResolution.load());
       }},
      {"setRgbResolution 1",
       nullptr,
       [](UVCPreview& e) { return e.setRgbResolution(1); },
       0,
       {hid(cmd::kColourSensor, cat({{2, 1}, le16(1280), le16(720), {30, 2}}))},
       [](UVCPreview& e) {
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 720);
         EXPECT_EQ(e.stream().rgbOutHeight.load(), 1280);
       }},
      {"setLensConfig 3",
       nullptr,
       [](UVCPreview& e) { return e.setLensConfig(3); },
       0,
       {hid(cmd::kColourSensor, cat({{2, 1}, le16(640), le16(360), {30, 2}}))},
       [](UVCPreview& e) {
         // Resolution 3 sends the same sensor command as resolution 2, 640x360. Only the recorded
         // number and the output size differ: 360x640 here, 480x640 there.
         EXPECT_EQ(e.settings().rgbResolution(), 3);
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 360);
         EXPECT_EQ(e.stream().rgbOutHeight.load(), 640);
       }},
      {"setDeviceRgbResolution unknown",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceRgbResolution(e.streamCtrl(), 7); },
       0,
       {hid(cmd::kColourSensor, cat({{2, 1}, le16(1920), le16(1080), {30, 2}}))},
       [](UVCPreview& e) {
         // An unknown number is recorded as given, while the command and the output size fall back
         // to 1920x1080.
         EXPECT_EQ(e.settings().rgbResolution(), 7);
         EXPECT_EQ(e.stream().rgbOutWidth.load(), 1080);
         EXPECT_EQ(e.stream().rgbOutHeight.load(), 1920);
       }},
      {"setRgbResolution same", nullptr, [](UVCPreview& e) { return e.setRgbResolution(2); }, 0, {}, nullptr},
      {"setRgbAecEnabled false",
       nullptr,
       [](UVCPreview& e) { return e.setRgbAecEnabled(false); },
       0,
       {hid(cmd::kColourSensor, {3, 2, 1})},
       [](UVCPreview& e) { EXPECT_FALSE(e.flags().rgbAecEnabled.load()); }},
      {"setRgbAecEnabled true",
       [](UVCPreview& e) { e.recordRgbAecEnabled(false); },
       [](UVCPreview& e) { return e.setRgbAecEnabled(true); },
       0,
       {hid(cmd::kColourSensor, {3, 2, 0})},
       [](UVCPreview& e) { EXPECT_TRUE(e.flags().rgbAecEnabled.load()); }},
      {"setRgbExplosureTimeAndGain",
       nullptr,
       [](UVCPreview& e) { return e.setRgbExplosureTimeAndGain(12.5f, 2.25f); },
       0,
       {hid(cmd::kColourSensor, cat({{3, 3}, floatBytes(12.5f), floatBytes(2.25f)}))},
       nullptr},
      {"setDeviceRgbWeightMatrix 25",
       nullptr,
       [m25](UVCPreview& e) {
         // The captured matrix is const inside the lambda, so a local copy supplies the writable
         // pointer.
         auto m = m25;
         return e.setDeviceRgbWeightMatrix(e.streamCtrl(), m.data(), 25);
       },
       0,
       {hid(cmd::kColourSensor, cat({{3, 1}, m25}))},
       nullptr},
      {"gSetDeviceRgbWeightMatrix 25",
       nullptr,
       [m25](UVCPreview& e) {
         auto m = m25;
         // This entry point reports success as true, so it is turned into the 0 or -1 that the
         // table's result column expects.
         return gSetDeviceRgbWeightMatrix(&e, e.streamCtrl(), m.data(), 25) ? 0 : -1;
       },
       0,
       {hid(cmd::kColourSensor, cat({{3, 1}, m25}))},
       nullptr},
      {"weight matrix too long",
       nullptr,
       [](UVCPreview& e) {
         // A matrix of 60 weights is refused before anything is sent: the result is -1 and the
         // camera sees no command.
         std::vector<uint8_t> m(60, 1);
         return e.setDeviceRgbWeightMatrix(e.streamCtrl(), m.data(), 60);
       },
       -1,
       {},
       nullptr},
      {"setDeviceRgbFlipEnabled",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceRgbFlipEnabled(e.streamCtrl(), true); },
       0,
       {hid(cmd::kColourSensor, {3, 4, 1})},
       nullptr},
      {"setDeviceRgbMirrorEnabled",
       nullptr,
       [](UVCPreview& e) { return e.setDeviceRgbMirrorEnabled(e.streamCtrl(), false); },
       0,
       {hid(cmd::kColourSensor, {3, 5, 0})},
       nullptr},
      {"setDevicePulseCount",
       [](UVCPreview& e) { e.settings().recordDepthRange(7); },
       [](UVCPreview& e) { return e.setDevicePulseCount(e.streamCtrl(), 300); },
       0,
       {hid(cmd::kPulseCount, cat({le16(300), {0, 7, 0}}))},
       [](UVCPreview& e) { EXPECT_EQ(e.getPulseCount(), 300); }},
      {"setLDStatus",
       nullptr,
       [](UVCPreview& e) { return e.setLDStatus(0x1FE); },
       0,
       {ctlSet(cmd::kLdStatus, {0xFE, 0, 0, 0, 0, 0})},
       nullptr},
      {"restartCamera",
       nullptr,
       [](UVCPreview& e) { return e.restartCamera(); },
       0,
       {ctlSet(cmd::kSystem, {8, 0, 0, 0, 0, 0})},
       nullptr},
      {"resetToBootmode",
       nullptr,
       [](UVCPreview& e) { return e.resetToBootmode() ? 0 : -1; },
       0,
       // The camera answers 0x00 0x01 0x1E 0x02 0x5A: bytes 1..4 go back as they came.
       {ctlGet(cmd::kSystem), ctlSet(cmd::kSystem, {16, 0x01, 0x1E, 0x02, 0x5A})},
       nullptr},
      {"getDevicePulseCount",
       nullptr,
       [](UVCPreview& e) {
         PulseCountGet t{};
         const bool ok = e.getDevicePulseCount(e.streamCtrl(), &t);
         const auto want = virt::DefaultPulseCountTable();
         // The entries are compared here and not in the check step, because the table read from
         // the camera lives only inside this lambda.
         for (int i = 0; i < 10; ++i) EXPECT_EQ(t.entries[i], want[i]) << i;
         return ok ? 0 : -1;
       },
       0,
       {ctlGet(cmd::kPulseCount)},
       nullptr},
  };
}

// The parameter chooses how the engine reaches the camera. The expected wires do not depend on it:
// both transports must produce the same commands.
class CommandTableTest : public ::testing::TestWithParam<Transport> {};

// Runs each row through the same steps: fresh rig, preparation, set-up, cleared log, action, then
// wire and state checks. The row's name is traced, so a failure inside the loop says which command
// it belongs to.
TEST_P(CommandTableTest, EachCommandOnTheWireAndItsRecordedState) {
  for (const CommandCase& c : commandCases()) {
    SCOPED_TRACE(c.name);
    // A new engine and camera for each row keep the state recorded by one command out of the next
    // row.
    ProtocolRig rig(GetParam());
    ASSERT_TRUE(rig.connected);
    ASSERT_EQ(rig.prepare(), 0);
    UVCPreview& e = *rig.engine;
    if (c.before) c.before(e);
    // The preparation and the set-up step send commands of their own. Clearing after both leaves
    // only the commands of the action in the log.
    rig.model().clearCommands();
    EXPECT_EQ(c.act(e), c.result);
    expectWires(rig.model().commands(), c.wires);
    if (c.check) c.check(e);
  }
}

// A camera without the HID command channel takes the same payloads as class requests.
TEST_P(CommandTableTest, HidCommandsGoAsClassRequestsWithoutTheHidChannel) {
  ProtocolRig rig(GetParam());
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  // Both ends have to be switched: the engine stops using the HID channel, and the virtual camera
  // is told to accept those commands as control requests.
  e.commands().setHidCommandChannel(0);
  rig.model().setHidCommandsOnControl(true);
  rig.model().clearCommands();
  auto m = weightMatrix25();
  EXPECT_EQ(e.setDeviceWorkMode(e.streamCtrl(), 2), 0);
  // Has to come before the pulse count, whose payload carries the recorded depth range: 900 goes
  // out as 132, 3, followed by 0, 5, 0, with the 5 taken from this call.
  EXPECT_EQ(e.setDeviceDepthRange(e.streamCtrl(), 5), 0);
  EXPECT_EQ(e.setDevicePulseCount(e.streamCtrl(), 900), 0);
  EXPECT_EQ(e.setDeviceGmmGain(e.streamCtrl(), 700), 0);
  EXPECT_EQ(e.setDeviceDataType(e.streamCtrl(), 4), 0);
  EXPECT_TRUE(gSetDeviceRgbWeightMatrix(&e, e.streamCtrl(), m.data(), 25));
  expectWires(
      rig.model().commands(),
      {ctlSet(cmd::kWorkMode, {1, 2}), ctlSet(cmd::kDepthRange, {5, 0}),
       ctlSet(cmd::kPulseCount, cat({le16(900), {0, 5, 0}})), ctlSet(cmd::kGmmGain, cat({{1}, le16(700)})),
       ctlSet(cmd::kDataType, {2}), ctlSet(cmd::kColourSensor, cat({{3, 1}, m}))});
  // The camera's own state shows that it decoded the payloads and took the values, beyond having
  // logged the bytes.
  EXPECT_EQ(rig.model().workMode(), 2);
  EXPECT_EQ(rig.model().pulseCount(), 900);
  EXPECT_EQ(rig.model().gmmGain(), 700);
}

// The setters record the value before the exchange and do not roll it back, so after a failure the
// getters return what was asked for, not what the camera runs with.
TEST_P(CommandTableTest, FailedExchangeIsMinusOneAndTheValueStaysRecorded) {
  ProtocolRig rig(GetParam());
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  // Failures are injected per channel: depth range and work mode travel as HID commands, the
  // background threshold as a control request.
  rig.model().failHid(cmd::kDepthRange, -EIO);
  rig.model().failHid(cmd::kWorkMode, -EIO);
  rig.model().failSet(cmd::kBgThreshold, -EIO);
  LogCapture cap;
  EXPECT_EQ(e.setDepthRange(6), -1);
  EXPECT_EQ(e.getDepthRange(), 6);
  // The number at the end of the line is the outcome: 0 for a failed exchange, 1 for a successful
  // one.
  EXPECT_TRUE(cap.contains("****SetCmd:setDeviceDepthRange    :0"));
  EXPECT_EQ(e.setDeviceWorkMode(e.streamCtrl(), 2), -1);
  EXPECT_EQ(e.settings().workMode(), 2);
  EXPECT_TRUE(cap.contains("****SetCmd:setDeviceWorkMode  workMode  2   status  :0"));
  EXPECT_EQ(e.setBGThreshold(5), -1);
  // The recorded threshold is the tenfold value meant for the camera, 5 * 10, even though the
  // exchange failed.
  EXPECT_EQ(e.getBGThreshold(), 50);
  EXPECT_TRUE(cap.contains("****SetCmd:setDeviceBGThreshold    :0"));
}

// The names become part of the test names, which lets a run be filtered to one transport.
INSTANTIATE_TEST_SUITE_P(Transports, CommandTableTest, ::testing::Values(Transport::V4l2, Transport::Uvc),
                         transportName);

// Return values are ignored here, as only the log lines matter. The gain is set through both the
// device call and the public setter because each writes a line of its own.
TEST(SettingsLogTest, SuccessLinesCarryOne) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  LogCapture cap;
  e.setDeviceDataType(e.streamCtrl(), 1);
  e.setDeviceRgbResolution(e.streamCtrl(), 0);
  e.setDevicePulseCount(e.streamCtrl(), 450);
  e.setDeviceGmmGain(e.streamCtrl(), 600);
  e.setGmmGain(601);
  e.setLDStatus(3);
  e.restartCamera();
  e.resetToBootmode();
  e.setDepthRange(1);
  e.setBGThreshold(9);
  for (const char* line :
       {"****SetCmd:set dataType  :1", "****SetCmd:setDeviceRgbResolution    :1",
        "****SetCmd:set pulseCount to 450 :1",
        "****SetCmd:setDeviceGmmGain    const time :", "set gmm gain  601 ", "setLDEnable ldStatus:3",
        "restartCamera.", "resetToBootmode", "set  DepthRange  1 ", "set threshold  9 "})
    EXPECT_TRUE(cap.contains(line)) << line;
  // The gain command is sent without a channel dump; the others are dumped.
  EXPECT_FALSE(cap.contains("cmdid:5 SET"));
  EXPECT_TRUE(cap.contains("Fn:SetCmdHid ret:"));
}

// Before the stream runs the public settings only record; the always-sent
// ones go out anyway (the control channel works without a preparation, the
// HID channel has no carrier yet in V4L2 mode).
TEST(SettingsBeforeStreamTest, RecordOnlyAndAlwaysSentCommands) {
  // There is deliberately no preparation: the engine is not marked as running, and this is what
  // makes the public setters record only.
  ProtocolRig rig(Transport::V4l2);
  UVCPreview& e = *rig.engine;
  // The engine owns the recorder and deletes it, so this pointer must not be used after the rig is
  // gone.
  RecordingFilters* filters = installRecordingFilters(&e);
  LogCapture cap;
  EXPECT_EQ(e.setDepthRange(5), 0);
  EXPECT_EQ(e.setGmmGain(999), 0);
  EXPECT_EQ(e.setBGThreshold(33), 0);
  EXPECT_EQ(e.setRgbResolution(1), 0);
  EXPECT_EQ(e.setWorkMode(2), 0);
  EXPECT_EQ(e.setPulseCount(321), 0);
  EXPECT_EQ(e.setDataType(7), 0);
  EXPECT_TRUE(rig.model().commands().empty());
  EXPECT_EQ(e.getDepthRange(), 5);
  EXPECT_EQ(e.getGmmGain(), 999);
  // Still 33 and not 330: the factor of ten is applied when the threshold is sent, not when it is
  // recorded.
  EXPECT_EQ(e.getBGThreshold(), 33);
  EXPECT_EQ(e.settings().rgbResolution(), 1);
  EXPECT_EQ(e.settings().workMode(), 2);
  EXPECT_EQ(e.getPulseCount(), 321);
  EXPECT_EQ(e.settings().dataType(), 3);  // setDataType changes nothing
  // Recording without a stream must not leave either change marked as in progress.
  EXPECT_FALSE(e.runState().isSettingWorkMode.load());
  EXPECT_FALSE(e.runState().isSettingResolution.load());
  EXPECT_TRUE(cap.contains("setWorkMode  2  "));
  EXPECT_TRUE(cap.contains("setPulseCount:set pulse count:321"));
  // The depth filter gets the range whether or not the stream runs.
  EXPECT_EQ(filters->modes, std::vector<int>({5}));

  EXPECT_EQ(e.restartCamera(), 0);
  EXPECT_EQ(e.setLDStatus(1), 0);
  EXPECT_EQ(e.setRgbAecEnabled(false), 0);  // HID: fails, result dropped, flag recorded
  EXPECT_FALSE(e.flags().rgbAecEnabled.load());
  // Fails for the same reason as the exposure flag above it, but this setter passes the failure on
  // to its caller.
  EXPECT_EQ(e.setRgbExplosureTimeAndGain(1.0f, 1.0f), -1);
  EXPECT_TRUE(cap.contains("mDeviceHandle or usb_devh is NULL"));
  // Only the two control requests arrive. The two HID commands fail before they reach the camera
  // and so leave no entry.
  expectWires(rig.model().commands(),
              {ctlSet(cmd::kSystem, {8, 0, 0, 0, 0, 0}), ctlSet(cmd::kLdStatus, {1, 0, 0, 0, 0, 0})});
}

// Sets one valid range to have a known maximum depth, then tries ranges outside the table and
// checks that this maximum stays.
TEST(SettingsDepthRangeTest, OutOfRangeIsReportedByGetMaxDepth) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  RecordingFilters* filters = installRecordingFilters(&e);
  ASSERT_EQ(e.setDepthRange(2), 0);
  // Range 2 is the last entry of record 0, since 2 is 0 * 3 + 2.
  EXPECT_EQ(e.maxDepth(), unpacked(e.calibrationReader().measuringRange(0).depthMax[2]));
  // The command carries one byte; the range is not narrowed to it before its
  // maximum depth is looked up (256 would pass as range 0, -1 as 255).
  for (const int range : {9, 256, -1}) {
    SCOPED_TRACE(range);
    LogCapture cap;
    rig.model().clearCommands();
    e.setDepthRange(range);
    // The cast matches what fits into the command's byte: 9 stays 9, 256 becomes 0 and -1 becomes
    // 255.
    expectWires(rig.model().commands(), {hid(cmd::kDepthRange, {static_cast<uint8_t>(range), 0})});
    EXPECT_TRUE(cap.contains("Fn:GetMaxDepth depthRange:" + std::to_string(range) + " is invalid."));
    EXPECT_EQ(e.maxDepth(),
              unpacked(e.calibrationReader().measuringRange(0).depthMax[2]));  // the last valid lookup
  }
  // The filter receives the full integers, not the byte that went to the camera, and receives them
  // for invalid ranges too.
  EXPECT_EQ(filters->modes, std::vector<int>({2, 9, 256, -1}));
}

// These functions are static and depend on the type alone, so no engine is needed.
TEST(SettingsTableTest, ContainFlagsFollowTheDataTypeTable) {
  struct Row {
    int type;
    bool depth, ir, rgb;
  };
  // Types 0 to 9 are the table. The rows for 10 and -1 cover both sides of it, where no image is
  // contained.
  const Row rows[] = {{0, 1, 0, 0}, {1, 0, 1, 0}, {2, 0, 0, 1}, {3, 1, 0, 1}, {4, 1, 1, 0},  {5, 0, 1, 1},
                      {6, 1, 1, 1}, {7, 1, 0, 0}, {8, 0, 1, 0}, {9, 1, 1, 1}, {10, 0, 0, 0}, {-1, 0, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(UVCPreview::containDepth(r.type), r.depth) << r.type;
    EXPECT_EQ(UVCPreview::containIr(r.type), r.ir) << r.type;
    EXPECT_EQ(UVCPreview::containRgb(r.type), r.rgb) << r.type;
  }
}

TEST(SettingsTableTest, DeviceDataTypeCodesAndSizes) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  // Indexed by the caller's data type. Several types share a code: 0, 2 and 3 send 0, while 1 and
  // 5 send 1. The code alone therefore does not tell which type was asked for.
  const uint8_t codes[] = {0, 1, 0, 0, 2, 1, 7, 5, 6, 10};
  for (int type = 0; type < 10; ++type) {
    rig.model().clearCommands();
    e.setDeviceDataType(e.streamCtrl(), type);
    expectWires(rig.model().commands(), {hid(cmd::kDataType, {codes[type]})});
    // Types 6 to 8 have a short side of 360, and type 9 goes back to 480.
    const bool short360 = type >= 6 && type <= 8;
    EXPECT_EQ(e.stream().depthOutWidth.load(), short360 ? 360 : 480) << type;
    EXPECT_EQ(e.stream().depthOutHeight.load(), 640) << type;
  }
  e.setDepthOrientation(0);  // landscape
  // The size checked next is the one this command computes under the new orientation: type 7 gave
  // 360x640 in the loop and gives 640x360 now.
  e.setDeviceDataType(e.streamCtrl(), 7);
  EXPECT_EQ(e.stream().depthOutWidth.load(), 640);
  EXPECT_EQ(e.stream().depthOutHeight.load(), 360);
  e.setRgbOrientation(0);
  // Resolution 2 is 480x640 in portrait, so landscape swaps it to 640x480.
  e.setDeviceRgbResolution(e.streamCtrl(), 2);
  EXPECT_EQ(e.stream().rgbOutWidth.load(), 640);
  EXPECT_EQ(e.stream().rgbOutHeight.load(), 480);
}

// ---- Background threshold across the first preparation ----

TEST(BgThresholdTest, RecordedBeforeTheStreamSentTenfoldByThePreparation) {
  // Follows one threshold through both phases: recorded as 20 while nothing runs, then multiplied
  // and sent once by the preparation.
  ProtocolRig rig(Transport::Uvc);
  UVCPreview& e = *rig.engine;
  EXPECT_EQ(e.setBGThreshold(20), 0);
  EXPECT_EQ(e.getBGThreshold(), 20);
  EXPECT_TRUE(rig.model().commands().empty());
  LogCapture cap;
  ASSERT_EQ(rig.prepare(), 0);
  // The preparation sends other commands as well, so only the threshold commands are picked out.
  // The comparison below then also proves that there was exactly one.
  std::vector<DeviceModel::Command> bg;
  for (const auto& c : rig.model().commands())
    if (c.id == cmd::kBgThreshold) bg.push_back(c);
  // 20 * 10 is 200, which fits the low byte and leaves the high byte 0. The leading 1 comes before
  // the value.
  expectWires(bg, {ctlSet(cmd::kBgThreshold, {1, 200, 0})});
  // The preparation replaces the recorded 20 with the value it sent, so the getter's answer
  // changes although no setter was called.
  EXPECT_EQ(e.getBGThreshold(), 200);
  EXPECT_EQ(rig.model().bgThreshold(), 200);
  EXPECT_TRUE(cap.contains("****SetCmd:setDeviceBGThreshold    :1"));
}

// ---- Waits on the device status record (streaming) ----

class StreamingSettingsTest : public ::testing::TestWithParam<Transport> {};

// The setters for pulse count and work mode return 0 only after a status record shows the new
// value, so this test needs a real stream with its threads.
TEST_P(StreamingSettingsTest, ThresholdPulseCountAndWorkModeWhileStreaming) {
  ProtocolRig rig(GetParam());
  UVCPreview& e = *rig.engine;
  ASSERT_EQ(rig.start(), 0);
  // Waits until status records are arriving, because the confirmations below depend on them.
  ASSERT_TRUE(rig.statusShows([&] { return e.statusRecord().frameCounter.load() > 2; }));

  LogCapture cap;
  rig.model().clearCommands();
  EXPECT_EQ(e.setBGThreshold(20), 0);
  expectWires(rig.model().commands(), {ctlSet(cmd::kBgThreshold, {1, 200, 0})});
  EXPECT_EQ(e.getBGThreshold(), 200);

  // -1 takes the camera's count of depth range 4: entry 5 of its table.
  const auto table = virt::DefaultPulseCountTable();
  // Changes the record without sending a command, so the camera's log holds only what the pulse
  // count setter does.
  e.settings().recordDepthRange(4);
  rig.model().clearCommands();
  EXPECT_EQ(e.setPulseCount(-1), 0);
  // The payload is the count with its low byte first, then 0, the recorded depth range 4, and 0.
  expectWires(rig.model().commands(), {hid(cmd::kPulseCount, cat({le16(table[5]), {0, 4, 0}}))});
  EXPECT_EQ(e.getPulseCount(), table[5]);
  EXPECT_TRUE(cap.contains("setPulseCount:set pulse count:" + std::to_string(table[5])));
  EXPECT_TRUE(cap.contains("setPulseCount success"));

  // The current mode: nothing is sent.
  rig.model().clearCommands();
  EXPECT_EQ(e.setWorkMode(1), 0);
  EXPECT_TRUE(rig.model().commands().empty());

  // A new mode that the camera confirms: the set-up is rebuilt for the colour
  // output of mode 2 (1080x1920: colour scale 1/3 for the registration). The
  // virtual camera's first picture of mode 2 (sent 1920 x 1080, turned to
  // portrait by the engine) is rendered and encoded beforehand: under a
  // sanitiser or an emulator on a loaded machine that alone can take most
  // of the two seconds the engine waits for the confirmation.
  virt::FrameSource().colourPicture(rig.model().scene(), 1920, 1080, virt::ColourCodec::Mjpeg);
  // Taken before the change, so that the check afterwards can demand exactly one more set-up and
  // not merely some line from an earlier one.
  const int rgbIntrinsicLines = cap.count("Rgb Intrinsic:");
  EXPECT_EQ(e.setWorkMode(2), 0);
  expectWires(rig.model().commands(), {hid(cmd::kWorkMode, {1, 2})});
  EXPECT_TRUE(cap.contains("setWorkMode success"));
  EXPECT_FALSE(e.runState().isSettingWorkMode.load());
  EXPECT_EQ(cap.count("Rgb Intrinsic:"), rgbIntrinsicLines + 1);
  EXPECT_EQ(e.stream().rgbOutHeight.load(), 1920);
  {
    // The worker threads are still running, so the mapper is read under its mutex. The null check
    // is an assertion, so that the next line cannot dereference a missing mapper.
    std::lock_guard<std::mutex> lock(e.mapperMutex());
    ASSERT_NE(e.coordinateMapper(), nullptr);
    EXPECT_DOUBLE_EQ(e.coordinateMapper()->rgb_fx_, e.calibrationReader().calibration().rgbIntrinsic[0] / 3);
  }
  EXPECT_EQ(rig.camera.stopPreview(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamingSettingsTest,
                         ::testing::Values(Transport::V4l2, Transport::Uvc), transportName);

// The two real timeouts: about 1 s for the pulse count, about 2 s for the work mode.
TEST(StreamingTimeoutTest, UnconfirmedPulseCountAndWorkModeReportMinusOne) {
  ProtocolRig rig(Transport::Uvc);
  UVCPreview& e = *rig.engine;
  ASSERT_EQ(rig.start(), 0);
  ASSERT_TRUE(rig.statusShows([&] { return e.statusRecord().frameCounter.load() > 2; }));
  // With these two settings the camera still accepts the commands but keeps the new values out of
  // its status, so the setters run into their timeouts instead of a failed exchange.
  rig.model().setNeverConfirmPulseCount(true);
  rig.model().setNeverConfirmWorkMode(true);
  LogCapture cap;
  EXPECT_EQ(e.setPulseCount(777), -1);
  EXPECT_TRUE(cap.contains("setPulseCount failed"));
  // A timeout does not undo the record either: the getter returns the requested count.
  EXPECT_EQ(e.getPulseCount(), 777);
  EXPECT_EQ(rig.model().pulseCount(), 777);  // the camera took it, its status never said so

  EXPECT_EQ(e.setWorkMode(2), -1);
  EXPECT_FALSE(cap.contains("setWorkMode success"));
  EXPECT_EQ(e.settings().workMode(), 2);
  // The mark for a running change has to be lowered on the timeout path as well as on success.
  EXPECT_FALSE(e.runState().isSettingWorkMode.load());
  EXPECT_EQ(rig.camera.stopPreview(), 0);
}

// The lengths of the two waits, counted instead of slept. A prepared engine
// (running, no stream) never sees a status record unless the test gives one.
class StatusWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(rig.prepare(), 0);
    // Replaces the engine's pause between two looks at the status. Each pause is noted and returns
    // at once, and the confirmation is delivered from inside the pause, so no second thread is
    // needed.
    rig.engine->setStatusPollSleep([this](unsigned int usec) {
      pauses.push_back(usec);
      // The count is at least 1 here, so a confirmAt of 0 never matches. The equality also makes
      // the confirmation come once per count, not on every later pause.
      if (static_cast<int>(pauses.size()) == confirmAt) confirm();
    });
  }
  // The status record the camera sends once it runs with `mode` and `pulses`.
  void confirm() {
    // Offsets are taken from byte 3, so 25 bytes leave 22 after the head, the same number as in
    // byte 1. The mode at offset 21 is the last byte of the record.
    std::vector<uint8_t> record(25, 0);
    record[0] = ',';
    record[1] = 22;
    // Low byte first: 777 is 0x0309 and is stored as 9, then 3.
    record[3 + 8] = static_cast<uint8_t>(pulses & 0xFF);
    record[3 + 9] = static_cast<uint8_t>(pulses >> 8);
    record[3 + 21] = static_cast<uint8_t>(mode);
    rig.engine->GetDeviceStatus(record.data());
  }
  ProtocolRig rig{Transport::V4l2};
  std::vector<unsigned int> pauses;
  int confirmAt = 0;  // pause after which the camera confirms; 0: never
  int mode = 2;
  int pulses = 777;
};

// 20 pauses of 100 ms make the 2 s limit of the work mode, and 200 pauses of 5 ms the 1 s limit of
// the pulse count. Comparing the whole vectors checks the number and the length of the pauses
// together.
TEST_F(StatusWaitTest, UnconfirmedWorkModeWaits20x100MsPulseCount200x5Ms) {
  EXPECT_EQ(rig.engine->setWorkMode(2), -1);
  EXPECT_EQ(pauses, std::vector<unsigned int>(20, 100 * 1000));
  // The second wait is counted from zero, so the pauses of the first have to go.
  pauses.clear();
  EXPECT_EQ(rig.engine->setPulseCount(777), -1);
  EXPECT_EQ(pauses, std::vector<unsigned int>(200, 5 * 1000));
}

TEST_F(StatusWaitTest, ConfirmationEndsTheWaitAtTheNextLook) {
  // The third pause delivers the record, and the look after it ends the wait, so there is no
  // fourth pause.
  confirmAt = 3;
  EXPECT_EQ(rig.engine->setWorkMode(2), 0);
  EXPECT_EQ(pauses.size(), 3u);
  // Clearing also restarts the count that triggers the confirmation, so it comes after the third
  // pause again.
  pauses.clear();
  // The record has to carry the count that is about to be set. With the default 777 the wait for
  // 555 would not be confirmed.
  pulses = 555;
  EXPECT_EQ(rig.engine->setPulseCount(555), 0);
  EXPECT_EQ(pauses.size(), 3u);
}

TEST(SettingsPulseCountTest, MinusOneWithARangeOutsideTheTableIsRefused) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCPreview& e = *rig.engine;
  // Range n uses table entry n + 1, so range 9 would need entry 10, one past the last entry, 9.
  e.settings().recordDepthRange(9);
  rig.model().clearCommands();
  LogCapture cap;
  EXPECT_EQ(e.setPulseCount(-1), -1);
  // The refusal comes before any exchange: the camera's table is not even asked for.
  EXPECT_TRUE(rig.model().commands().empty());
  EXPECT_TRUE(cap.contains("Fn:setPulseCount depthRange:9 has no pulse count."));
}

// ---- Camera object forwards ----

TEST(CameraForwardTest, NoEngineGivesZeroAndLeavesRecordsAlone) {
  // Without a connection the camera object has no engine, and each forward answers 0, the same
  // value that the setters use for success.
  UVCCamera camera;
  EXPECT_EQ(camera.setWorkMode(1), 0);
  EXPECT_EQ(camera.setPulseCount(1), 0);
  EXPECT_EQ(camera.setDepthRange(1), 0);
  EXPECT_EQ(camera.setBGThreshold(1), 0);
  EXPECT_EQ(camera.setGmmGain(1), 0);
  EXPECT_EQ(camera.setRgbResolution(1), 0);
  EXPECT_EQ(camera.setRgbExplosureTimeAndGain(1, 1), 0);
  EXPECT_EQ(camera.setRgbAecEnabled(true), 0);
  EXPECT_EQ(camera.setRgbFrameEnabled(true), 0);
  EXPECT_EQ(camera.restartCamera(), 0);
  EXPECT_EQ(camera.setLDStatus(1), 0);
  EXPECT_EQ(camera.resetToBootmode(), 0);
  CameraParameters p{};
  // A marker value: it is still there after the call, so the structure was not written.
  p.fx = 7;
  camera.getDepthCameraParameter(&p);
  EXPECT_EQ(p.fx, 7);
}

TEST(CameraForwardTest, ForwardsToTheEngine) {
  ProtocolRig rig(Transport::V4l2);
  ASSERT_EQ(rig.prepare(), 0);
  UVCCamera& camera = rig.camera;
  rig.model().clearCommands();
  EXPECT_EQ(camera.setDepthRange(3), 0);
  EXPECT_EQ(camera.setGmmGain(512), 0);
  EXPECT_EQ(camera.setBGThreshold(4), 0);
  EXPECT_EQ(camera.setRgbAecEnabled(false), 0);
  EXPECT_EQ(camera.setRgbExplosureTimeAndGain(2.0f, 3.0f), 0);
  EXPECT_EQ(camera.setLDStatus(0), 0);
  EXPECT_EQ(camera.restartCamera(), 0);
  // Here 1 means success, as the engine's bool is passed on as a number, unlike the setters around
  // it, which return 0.
  EXPECT_EQ(camera.resetToBootmode(), 1);
  EXPECT_EQ(camera.setRgbFrameEnabled(false), 0);
  EXPECT_EQ(camera.getDepthRange(), 3);
  EXPECT_EQ(camera.getGmmGain(), 512);
  // The stream counts as running after the preparation, so the threshold was sent and recorded
  // tenfold: 4 * 10.
  EXPECT_EQ(camera.getBGThreshold(), 40);
  // Seven setters send one command each, and the boot mode reset sends two, a read and a write.
  // Enabling or disabling the colour frame sends none, which makes 9.
  EXPECT_EQ(rig.model().commands().size(), 9u);
  EXPECT_TRUE(rig.model().inBootMode());
  CameraParameters p{};
  camera.getDepthCameraParameter(&p);
  EXPECT_EQ(p.fx, rig.engine->cameraParameters().fx);
  // Rules out that the two values agree only because both are still zero.
  EXPECT_NE(p.fx, 0);
}

}  // namespace
}  // namespace tarnel::test
