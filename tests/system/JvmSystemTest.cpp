// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// System test in a guest kernel: a real JVM streams through the Java layer from the USB/IP camera.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UsbIpServerProcess.h"
#include "depth/DepthDecoder.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"
#include "tof/TofEncoder.h"

namespace tarnel {
namespace {

using systest::UsbIpServerProcess;

constexpr int kW = 480, kH = 640;  // portrait depth, IR and colour at resolution 2

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Portrait (row r, column c) is landscape (x = 639 - r, y = c), as the host turns it.
template <typename At>
std::vector<uint16_t> portrait(At at) {
  constexpr int W = virt::SyntheticScene::kWidth, H = virt::SyntheticScene::kHeight;
  std::vector<uint16_t> out(size_t(W) * H);
  for (int r = 0; r < W; ++r)
    for (int c = 0; c < H; ++c) out[size_t(r) * H + c] = at(W - 1 - r, c);
  return out;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t i) { return uint16_t(b[2 * i] | (b[2 * i + 1] << 8)); }

// Runs the Java program and returns its exit status (stdout and stderr pass through).
int runJava(const std::string& outDir) {
  char vendor[16];
  std::snprintf(vendor, sizeof vendor, "0x%04X", unsigned(TARNEL_CAMERA_VENDOR_ID));
  std::vector<std::string> args = {TARNEL_SYSTEST_JAVA,
                                   "-Xcheck:jni",
                                   "-Djava.library.path=" TARNEL_SYSTEST_LIBDIR,
                                   "-cp",
                                   TARNEL_SYSTEST_CLASSPATH,
                                   "com.dravik.sdk.systest.GuestStream",
                                   outDir,
                                   vendor};
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(JvmSystemTest, JavaLayerDeliversTheRenderedSceneFromTheUsbCamera) {
  if (!UsbIpServerProcess::available()) GTEST_SKIP() << "no vhci_hcd here: run through tools/vm/tarnel-vm.py";
  UsbIpServerProcess server;
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_FALSE(server.waitNode("video").empty());
  ASSERT_FALSE(server.waitNode("hidraw").empty());
  ASSERT_EQ(runJava(server.dir()), 0);
  EXPECT_EQ(server.stop(), 0);

  std::ifstream meta(server.dir() + "/frames.txt");
  int type[3], width[3], height[3], bpp[3], index[3];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(meta >> type[i] >> width[i] >> height[i] >> bpp[i] >> index[i]);
  EXPECT_EQ(type[0], 0);
  EXPECT_EQ(type[1], 1);
  EXPECT_EQ(type[2], 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(width[i], kW) << i;
    EXPECT_EQ(height[i], kH) << i;
    EXPECT_EQ(index[i], index[0]) << "one composite frame's parts";
  }
  const auto depth = readFile(server.dir() + "/depth.bin");
  const auto ir = readFile(server.dir() + "/ir.bin");
  const auto rgb = readFile(server.dir() + "/rgb.bin");
  ASSERT_EQ(depth.size(), size_t(kW) * kH * 2);
  ASSERT_EQ(ir.size(), size_t(kW) * kH * 2);
  ASSERT_EQ(rgb.size(), size_t(kW) * kH * 3);

  // What the server's device model rendered: a model with the same (default) settings.
  virt::DeviceModel model;
  auto scene = model.scene();
  const uint16_t maxDepth = model.maxDepth();
  std::vector<uint16_t> table(DepthDecoder::kTableEntries);
  DepthDecoder::BuildDepthDecodeTable(maxDepth, table.data());
  const auto wantDepth =
      portrait([&](int x, int y) { return table[virt::DepthCodeFor(scene->depthMm(x, y), maxDepth)]; });
  const auto wantIr = portrait([&](int x, int y) { return scene->irCode(x, y); });
  int depthOff = 0, irOff = 0;
  for (size_t i = 0; i < size_t(kW) * kH; ++i) {
    depthOff += u16(depth, i) != wantDepth[i];
    irOff += u16(ir, i) != wantIr[i];
  }
  EXPECT_EQ(depthOff, 0) << "depth pixels off the scene";
  EXPECT_EQ(irOff, 0) << "IR pixels off the scene";

  // Colour at resolution 2: the 640 x 360 picture cut to its middle 480 columns, scaled to
  // 640 x 480 and turned; the camera's JPEG coding leaves a small error.
  auto picture = scene->colourImage(640, 360);
  cv::Mat view(360, 640, CV_8UC3, const_cast<uint8_t*>(picture->data()));
  cv::Mat scaled, turned;
  cv::resize(view(cv::Rect(80, 0, 480, 360)), scaled, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
  cv::rotate(scaled, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  ASSERT_EQ(turned.total() * turned.elemSize(), rgb.size());
  double sum = 0;
  size_t far = 0;
  for (size_t i = 0; i < rgb.size(); ++i) {
    const int e = std::abs(int(turned.data[i]) - int(rgb[i]));
    sum += e;
    far += e > 48;
  }
  EXPECT_LT(sum / double(rgb.size()), 4.0) << "colour mean error";
  EXPECT_LT(far, rgb.size() / 100) << "colour bytes far off";
}

}  // namespace
}  // namespace tarnel
