// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System test in a guest kernel: the engine over uvcvideo and hidraw with the USB/IP camera.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "UsbIpServerProcess.h"
#include "camera/UVCCamera.h"
#include "model/DeviceRecords.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

using systest::JournalEntry;
using systest::UsbIpServerProcess;
using systest::eventually;

std::string fdPath(int fd) {
  char link[64], target[256];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, size_t(n)) : std::string();
}

bool framesFlow(UVCPreview* e) {
  const uint64_t tof = e->stats.depthIrTaken.load();
  const uint64_t rgb = e->stats.rgbTaken.load();
  return eventually([&] { return e->stats.depthIrTaken.load() >= tof + 3 && e->stats.rgbTaken.load() >= rgb + 3; },
                    std::chrono::seconds(30));
}

// The last journal entry for (channel, dir, id), or null.
const JournalEntry* last(const std::vector<JournalEntry>& j, char channel, unsigned dir, unsigned id) {
  for (auto it = j.rbegin(); it != j.rend(); ++it)
    if (it->channel == channel && it->dir == dir && it->id == id) return &*it;
  return nullptr;
}

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

class V4l2ModeSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbIpServerProcess::available()) GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
    ASSERT_TRUE(server.start()) << server.error();
    video = server.waitNode("video");
    hidraw = server.waitNode("hidraw");
    ASSERT_FALSE(video.empty()) << "no camera video node";
    ASSERT_FALSE(hidraw.empty()) << "no camera hidraw node";
  }
  UsbIpServerProcess server;
  std::string video, hidraw;
};

TEST_F(V4l2ModeSystemTest, ConnectPrepareStreamCommandsRestartRelease) {
  UVCCamera camera;
  // The ids given do not matter: the node is found through its modalias.
  ASSERT_EQ(camera.connect(0x1234, 0x5678, 0, 0, 0, nullptr), 0);
  UVCPreview* e = camera.getPreviewObj();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mDeviceHandle, nullptr);
  EXPECT_EQ(fdPath(e->videoFd), video);

  ASSERT_EQ(camera.setPreviewSize(640, 480, 1, 30, 0, 1.0f), 0);
  EXPECT_EQ(e->mV4l2BufferCount, 4u);
  EXPECT_EQ(e->mV4l2Format.fmt.pix.width, 1920u);
  EXPECT_EQ(e->mV4l2Format.fmt.pix.height, 1080u);
  EXPECT_EQ(e->mV4l2Format.fmt.pix.pixelformat, v4l2_fourcc('M', 'J', 'P', 'G'));
  for (uint32_t i = 0; i < e->mV4l2BufferCount; ++i) {
    EXPECT_NE(e->mV4l2Buffers[i].start, nullptr) << i;
    EXPECT_GE(e->mV4l2Buffers[i].length, UVCPreview::kStagingBytes) << i;
  }

  ASSERT_EQ(camera.startPreview(), 0);
  EXPECT_EQ(fdPath(e->hid_fd), hidraw);  // found by HIDIOCGRAWINFO among the hidraw nodes
  EXPECT_EQ(e->depthOutWidth.load(), 480);
  EXPECT_EQ(e->depthOutHeight.load(), 640);

  // Information, ranges and calibration came over extension unit 4.
  const virt::DeviceInfo info = virt::DeviceInfo::Default();
  EXPECT_STREQ(e->mPcba, info.pcba.c_str());
  EXPECT_STREQ(e->mSn, info.serialNumber.c_str());
  EXPECT_STREQ(e->mFwVer, info.firmwareVersion.c_str());
  EXPECT_STREQ(e->mHwVer, info.hardwareVersion.c_str());
  const MeasuringRange* kept[3] = {&e->m_RangeValue_0, &e->m_RangeValue_1, &e->m_RangeValue_2};
  for (int g = 0; g < 3; ++g) {
    const auto want = virt::MeasuringRangeRecord::Default(g);
    EXPECT_EQ(kept[g]->mode, g);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(kept[g]->depthMax[i], want.depthMax[i]) << g << i;
      EXPECT_EQ(kept[g]->rangeMax[i], want.rangeMax[i]) << g << i;
      EXPECT_EQ(kept[g]->rangeMin[i], want.rangeMin[i]) << g << i;
    }
  }
  const virt::Calibration cal = virt::Calibration::Default();
  EXPECT_EQ(0, std::memcmp(e->mDepthIntrinsic, cal.depthIntrinsic.data(), sizeof e->mDepthIntrinsic));
  EXPECT_EQ(0, std::memcmp(e->mDepthDistortion, cal.depthDistortion.data(), sizeof e->mDepthDistortion));
  EXPECT_EQ(0, std::memcmp(e->mRgbIntrinsic, cal.rgbIntrinsic.data(), sizeof e->mRgbIntrinsic));
  EXPECT_EQ(0, std::memcmp(e->mRgbDistortion, cal.rgbDistortion.data(), sizeof e->mRgbDistortion));
  EXPECT_EQ(0, std::memcmp(e->mCameraRotation, cal.rotation.data(), sizeof e->mCameraRotation));
  EXPECT_EQ(0, std::memcmp(e->mCameraTransfer, cal.translation.data(), sizeof e->mCameraTransfer));
  EXPECT_EQ(0, std::memcmp(e->mCameraE, cal.essential.data(), sizeof e->mCameraE));
  EXPECT_EQ(0, std::memcmp(e->mCameraF, cal.fundamental.data(), sizeof e->mCameraF));
  EXPECT_EQ(e->maxDepth.load(), virt::MeasuringRangeRecord::Default(0).depthMax[0]);

  // What the preparation sent, as the device model received it.
  auto j = server.journal();
  const JournalEntry* bg = last(j, 'C', 0x01, virt::cmd::kBgThreshold);
  ASSERT_NE(bg, nullptr) << server.journalText();
  EXPECT_EQ(bg->result, 0);
  EXPECT_EQ(std::vector<uint8_t>(bg->payload.begin(), bg->payload.begin() + 3), bytes({1, 200, 0}));  // 20 x 10
  const JournalEntry* mode = last(j, 'H', 0x01, virt::cmd::kWorkMode);
  ASSERT_NE(mode, nullptr) << server.journalText();
  EXPECT_EQ(mode->payload, bytes({1, 1}));
  const JournalEntry* range = last(j, 'H', 0x01, virt::cmd::kDepthRange);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->payload, bytes({0, 0}));
  EXPECT_NE(last(j, 'C', 0x81, virt::cmd::kPulseCount), nullptr);
  EXPECT_EQ(server.state()["bgThreshold"], "200");

  // Composite frames arrive through the real driver and reach both stages.
  ASSERT_TRUE(framesFlow(e));
  EXPECT_GE(e->frameCounter.load(), 3u);
  EXPECT_EQ(e->deviceStatusWorkMode(), 1);

  // Settings reach the device model with the right bytes.
  EXPECT_EQ(camera.setDepthRange(1), 0);
  EXPECT_EQ(camera.setGmmGain(300), 0);
  EXPECT_EQ(camera.setBGThreshold(35), 0);
  // The pulse count is confirmed by the status record of the streamed frames.
  EXPECT_EQ(camera.setPulseCount(520), 0);
  j = server.journal();
  range = last(j, 'H', 0x01, virt::cmd::kDepthRange);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->payload, bytes({1, 0}));
  const JournalEntry* gain = last(j, 'H', 0x01, virt::cmd::kGmmGain);
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->payload, bytes({1, 300 & 0xFF, 300 >> 8}));
  bg = last(j, 'C', 0x01, virt::cmd::kBgThreshold);
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bg->payload.begin(), bg->payload.begin() + 3), bytes({1, 350 & 0xFF, 350 >> 8}));
  const JournalEntry* pulse = last(j, 'H', 0x01, virt::cmd::kPulseCount);
  ASSERT_NE(pulse, nullptr);
  EXPECT_EQ(pulse->payload, bytes({520 & 0xFF, 520 >> 8, 0, 1, 0}));
  auto st = server.state();
  EXPECT_EQ(st["depthRange"], "1");
  EXPECT_EQ(st["gmmGain"], "300");
  EXPECT_EQ(st["bgThreshold"], "350");
  EXPECT_EQ(st["pulseCount"], "520");
  EXPECT_EQ(e->deviceStatusPulseCount(), 520);

  // Stop, start again (threads only), frames flow again, release.
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_FALSE(e->running.load());
  EXPECT_EQ(camera.startPreview(), 1);
  EXPECT_TRUE(framesFlow(e));
  EXPECT_EQ(camera.stopPreview(), 0);
  EXPECT_EQ(camera.release(), 0);
  EXPECT_EQ(camera.getPreviewObj(), nullptr);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace tarnel
