// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System tests: checks shared by the V4L2-mode and UVC-mode tests of the engine.
#include "SystemChecks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "camera/UVCCamera.h"
#include "model/DeviceRecords.h"
#include "preview/UVCPreview.h"

namespace tarnel::systest {

// Helpers that hold both ends of the link against each other: what the engine keeps after
// preparation against the device model's defaults, and what the model logged in its journal and
// state against the values the tests sent. StreamingTest::SetUp starts the server that the checks
// then query. The checks on a camera build on one another: the preparation check expects the
// newest threshold and depth range entries to come from startPreview, so it belongs before the
// settings check, and the restart check comes last because it releases the camera.
std::string fdPath(int fd) {
  char link[64], target[256];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink writes no terminating null, so the string is built from the returned length; a failed
  // call returns -1 and gives an empty string.
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// Takes ints so that callers can write expressions such as 300 >> 8 without a narrowing error;
// each value keeps its low 8 bits.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// Searches from the back, so a command sent several times yields its newest entry. The result
// points into j: the vector must outlive it, which is why callers keep the journal in a local.
const JournalEntry* lastEntry(const std::vector<JournalEntry>& j, char channel, unsigned dir, unsigned id) {
  for (auto it = j.rbegin(); it != j.rend(); ++it)
    if (it->channel == channel && it->dir == dir && it->id == id) return &*it;
  return nullptr;
}

// Unbinds every interface uvcvideo holds: like a phone, the machine then has no video node of
// the camera and connect() takes the USB path.
void unbindUvcvideo() {
  const std::string drv = "/sys/bus/usb/drivers/uvcvideo";
  // The second pass reads the directory again and catches an interface that is still bound or was
  // bound meanwhile. Without the directory there are no names and nothing is written.
  for (int pass = 0; pass < 2; ++pass) {
    // Names are gathered before any write, because unbinding removes entries from the directory
    // being read.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(drv.c_str())) {
      while (dirent* ent = ::readdir(d))
        if (std::strchr(ent->d_name, ':') != nullptr) names.push_back(ent->d_name);  // "1-1:1.0"
      ::closedir(d);
    }
    for (const auto& n : names) {
      // A stream for each name: its destructor flushes, so every name reaches the kernel as a
      // write of its own.
      std::ofstream unbind(drv + "/unbind");
      unbind << n;
    }
  }
}

std::string usbNodeWithoutUvcvideo(UsbIpServerProcess& server) {
  unbindUvcvideo();
  const bool gone = eventually([&] { return server.waitNode("video", std::chrono::seconds(0)).empty(); });
  // A non-fatal check, since gtest's ASSERT macros need a function returning void; the empty
  // string tells the caller to stop.
  EXPECT_TRUE(gone) << "the video node stayed after uvcvideo was unbound";
  return gone ? server.waitNode("usb") : std::string();
}

void StreamingTest::SetUp() {
  // The skip and the failed ASSERT below return from this function only, so a derived SetUp
  // carries on unless it asks serverStarted().
  if (!UsbIpServerProcess::available()) GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
  const std::vector<std::string> args =
      GetParam() ? std::vector<std::string>{"--iso"} : std::vector<std::string>{};
  ASSERT_TRUE(server.start(args)) << server.error();
}

std::string streamingName(const ::testing::TestParamInfo<bool>& p) {
  return p.param ? "Isochronous" : "Bulk";
}

// Counts from the totals at the call, so earlier frames do not help: with 100 and 90 taken, it
// waits for 103 and 93, both within the 30 seconds.
bool framesFlow(UVCPreview* e) {
  const uint64_t tof = e->stats().depthIrTaken.load();
  const uint64_t rgb = e->stats().rgbTaken.load();
  return eventually(
      [&] { return e->stats().depthIrTaken.load() >= tof + 3 && e->stats().rgbTaken.load() >= rgb + 3; },
      std::chrono::seconds(30));
}

namespace {
// Clamped to the payload's size: a short payload fails the comparison instead of being read past
// its end.
std::vector<uint8_t> head(const std::vector<uint8_t>& v, size_t n) {
  return std::vector<uint8_t>(v.begin(), v.begin() + std::min(n, v.size()));
}
}  // namespace

void expectPreparedFromDevice(UVCPreview* e, const UsbIpServerProcess& server) {
  EXPECT_EQ(e->stream().depthOutWidth.load(), 480);
  EXPECT_EQ(e->stream().depthOutHeight.load(), 640);
  const virt::DeviceInfo info = virt::DeviceInfo::Default();
  EXPECT_STREQ(e->deviceInfo().pcba(), info.pcba.c_str());
  EXPECT_STREQ(e->deviceInfo().serialNumber(), info.serialNumber.c_str());
  EXPECT_STREQ(e->deviceInfo().firmwareVersion(), info.firmwareVersion.c_str());
  EXPECT_STREQ(e->deviceInfo().hardwareVersion(), info.hardwareVersion.c_str());
  const CalibrationReader& reads = e->calibrationReader();
  const MeasuringRange* kept[3] = {&reads.measuringRange(0), &reads.measuringRange(1),
                                   &reads.measuringRange(2)};
  for (int g = 0; g < 3; ++g) {
    const auto want = virt::MeasuringRangeRecord::Default(g);
    EXPECT_EQ(int(kept[g]->mode), g);
    for (int i = 0; i < 3; ++i) {
      // The record is packed: copy each field before comparing (no reference to it).
      const uint16_t depthMax = kept[g]->depthMax[i], rangeMax = kept[g]->rangeMax[i],
                     rangeMin = kept[g]->rangeMin[i];
      // The trailing digits name the failing case: "12" is range 1, entry 2.
      EXPECT_EQ(depthMax, want.depthMax[i]) << g << i;
      EXPECT_EQ(rangeMax, want.rangeMax[i]) << g << i;
      EXPECT_EQ(rangeMin, want.rangeMin[i]) << g << i;
    }
  }
  const virt::Calibration cal = virt::Calibration::Default();
  const CameraCalibration& kc = e->calibrationReader().calibration();
  // Compares bit for bit, without tolerance: the values must arrive unconverted. The length is
  // that of the engine's array.
  EXPECT_EQ(0, std::memcmp(kc.depthIntrinsic, cal.depthIntrinsic.data(), sizeof kc.depthIntrinsic));
  EXPECT_EQ(0, std::memcmp(kc.depthDistortion, cal.depthDistortion.data(), sizeof kc.depthDistortion));
  EXPECT_EQ(0, std::memcmp(kc.rgbIntrinsic, cal.rgbIntrinsic.data(), sizeof kc.rgbIntrinsic));
  EXPECT_EQ(0, std::memcmp(kc.rgbDistortion, cal.rgbDistortion.data(), sizeof kc.rgbDistortion));
  EXPECT_EQ(0, std::memcmp(kc.rotation, cal.rotation.data(), sizeof kc.rotation));
  EXPECT_EQ(0, std::memcmp(kc.translation, cal.translation.data(), sizeof kc.translation));
  EXPECT_EQ(0, std::memcmp(kc.essential, cal.essential.data(), sizeof kc.essential));
  EXPECT_EQ(0, std::memcmp(kc.fundamental, cal.fundamental.data(), sizeof kc.fundamental));
  EXPECT_EQ(e->maxDepth(), virt::MeasuringRangeRecord::Default(0).depthMax[0]);

  const auto j = server.journal();
  const JournalEntry* bg = lastEntry(j, 'C', 0x01, virt::cmd::kBgThreshold);
  ASSERT_NE(bg, nullptr) << server.journalText();
  EXPECT_EQ(bg->result, 0);
  EXPECT_EQ(head(bg->payload, 3), bytes({1, 200, 0}));  // the default 20, in the camera's unit
  const JournalEntry* mode = lastEntry(j, 'H', 0x01, virt::cmd::kWorkMode);
  ASSERT_NE(mode, nullptr) << server.journalText();
  EXPECT_EQ(mode->payload, bytes({1, 1}));
  const JournalEntry* range = lastEntry(j, 'H', 0x01, virt::cmd::kDepthRange);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->payload, bytes({0, 0}));
  EXPECT_NE(lastEntry(j, 'C', 0x81, virt::cmd::kPulseCount), nullptr);
  EXPECT_EQ(server.state()["bgThreshold"], "200");
}

void expectSettingsReachDevice(UVCCamera& camera, UVCPreview* e, const UsbIpServerProcess& server) {
  EXPECT_EQ(camera.setDepthRange(1), 0);
  EXPECT_EQ(camera.setGmmGain(300), 0);
  EXPECT_EQ(camera.setBGThreshold(35), 0);
  // Returns 0 only once the status record of the streamed frames reports the new count.
  EXPECT_EQ(camera.setPulseCount(520), 0);
  // Read after all four setters. The depth range and threshold differ from those of the
  // preparation (1 against 0, 350 against 200), so a leftover entry cannot pass.
  const auto j = server.journal();
  const JournalEntry* range = lastEntry(j, 'H', 0x01, virt::cmd::kDepthRange);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->payload, bytes({1, 0}));
  const JournalEntry* gain = lastEntry(j, 'H', 0x01, virt::cmd::kGmmGain);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->payload, bytes({1, 300 & 0xFF, 300 >> 8}));
  const JournalEntry* bg = lastEntry(j, 'C', 0x01, virt::cmd::kBgThreshold);
  ASSERT_NE(bg, nullptr);
  // 35 is sent as 350, low byte first: 350 = 1 * 256 + 94, giving 94, 1.
  EXPECT_EQ(head(bg->payload, 3), bytes({1, 350 & 0xFF, 350 >> 8}));
  const JournalEntry* pulse = lastEntry(j, 'H', 0x01, virt::cmd::kPulseCount);
  ASSERT_NE(pulse, nullptr);
  EXPECT_EQ(pulse->payload, bytes({520 & 0xFF, 520 >> 8, 0, 1, 0}));
  auto st = server.state();
  EXPECT_EQ(st["depthRange"], "1");
  EXPECT_EQ(st["gmmGain"], "300");
  EXPECT_EQ(st["bgThreshold"], "350");
  EXPECT_EQ(st["pulseCount"], "520");
  EXPECT_EQ(st["rejectedHid"], "0");
  EXPECT_EQ(e->deviceStatusPulseCount(), 520);
}

void expectRestartAndRelease(UVCCamera& camera, UVCPreview* e) {
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_FALSE(e->runState().running.load());
  EXPECT_EQ(camera.startPreview(), 1);  // threads only: the stream kept running
  EXPECT_TRUE(framesFlow(e));
  EXPECT_EQ(camera.stopPreview(), 0);
  // Last use of the engine: after release the camera hands out no preview object, so e must not be
  // touched again.
  EXPECT_EQ(camera.release(), 0);
  EXPECT_EQ(camera.getPreviewObj(), nullptr);
}

}  // namespace tarnel::systest
