// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the exports other tools read: 16-bit PNGs equal to the delivered frames, calibration JSON, metric
// cloud, convert.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Exports.h"
#include "FrameCollector.h"
#include "ScratchDir.h"
#include "recording/Recording.h"

namespace tarnel::tools {
namespace {

// The number right after `before` in the text; -1 when absent.
long numberAfter(const std::string& text, const std::string& before) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return -1;
  char* end = nullptr;
  const long n = std::strtol(text.c_str() + at + before.size(), &end, 10);
  return end == text.c_str() + at + before.size() ? -1 : n;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fingerprints per frame index, as the --digests file lists them.
std::map<int, FrameDigest> readDigests(const std::string& path) {
  std::map<int, FrameDigest> out;
  std::ifstream in(path);
  int index;
  std::string d, i, c;
  while (in >> index >> d >> i >> c) {
    out[index] =
        FrameDigest{std::stoull(d, nullptr, 16), std::stoull(i, nullptr, 16), std::stoull(c, nullptr, 16)};
  }
  return out;
}

// The fingerprint of a PNG as read back by OpenCV's own reader, unchanged:
// equal to the delivered image's only when every pixel value is.
uint64_t pngDigest(const std::string& path, cv::Size* size = nullptr) {
  const cv::Mat m = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (m.empty() || m.type() != CV_16UC1 || !m.isContinuous()) return 0;
  if (size) *size = m.size();
  DeliveredImage im;
  im.width = m.cols;
  im.height = m.rows;
  im.bytesPerPixel = 2;
  im.data = m.data;
  im.bytes = m.total() * 2;
  return imageDigest(&im);
}

class ExportTest : public ::testing::Test {
 protected:
  test::ScratchDir scratch_{"tarnel-export"};
  const std::string dir_ = scratch_.path();
};

// The 16-bit depth and IR PNGs of `stream` hold the delivered frame's values
// exactly (millimetres for depth); the calibration JSON describes that frame's grid.
TEST_F(ExportTest, SixteenBitPngsEqualTheDeliveredFrame) {
  for (const char* device : {"virtual", "virtual-usb"}) {
    SCOPED_TRACE(device);
    const std::string out = dir_ + "/" + device;
    ::testing::internal::CaptureStdout();
    const int rc = runStream({"--device", device, "--frames", "4", "--period-ms", "25", "--out", out,
                              "--digests", out + "-digests.txt", "--motion"});
    const std::string text = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << text;
    // "frame N: depth WxH, IR WxH, colour WxH": the frame the files are of.
    const size_t line = text.rfind("\nframe ", text.find(": depth "));
    const long index = line == std::string::npos ? -1 : numberAfter(text.substr(line), "\nframe ");
    ASSERT_GE(index, 0) << text;
    const auto digests = readDigests(out + "-digests.txt");
    ASSERT_EQ(digests.count(static_cast<int>(index)), 1u);
    cv::Size size;
    EXPECT_EQ(pngDigest(out + "/depth16.png", &size), digests.at(static_cast<int>(index)).depth);
    EXPECT_EQ(pngDigest(out + "/ir16.png"), digests.at(static_cast<int>(index)).ir);
    EXPECT_NE(digests.at(static_cast<int>(index)).depth, 0u);
    // Plausible millimetres, not a rescaled picture.
    const cv::Mat depth = cv::imread(out + "/depth16.png", cv::IMREAD_UNCHANGED);
    double lo = 0, hi = 0;
    cv::minMaxLoc(depth, &lo, &hi, nullptr, nullptr, depth != 0);
    EXPECT_GT(lo, 100);
    EXPECT_LT(hi, 10000);

    const std::string json = readText(out + "/calibration.json");
    EXPECT_NE(json.find("\"depth\": {\"width\": " + std::to_string(size.width) +
                        ", \"height\": " + std::to_string(size.height)),
              std::string::npos)
        << json;
    // Well-formed for a JSON reader that is not ours.
    if (std::system("python3 -c 'import json' 2>/dev/null") == 0) {
      const std::string check =
          "python3 -c 'import json,sys; c=json.load(open(sys.argv[1])); "
          "sys.exit(0 if c[\"depth\"][\"fx\"] > 0 and len(c[\"depth_to_colour\"][\"rotation\"]) == 9 "
          "else 1)' " +
          out + "/calibration.json";
      EXPECT_EQ(std::system(check.c_str()), 0) << json;
    }
  }
}

// Metres, x right, y down, z forward: each point is its pixel back-projected
// through the pinhole, coloured by the pixel; zero depth gives no point.
TEST_F(ExportTest, MetricCloudBackProjectsEachPixel) {
  cv::Mat depth(3, 4, CV_16UC1), colour(3, 4, CV_8UC3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      depth.at<uint16_t>(y, x) = static_cast<uint16_t>(1000 + 100 * y + 10 * x);
      colour.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200);
    }
  }
  depth.at<uint16_t>(1, 2) = 0;
  const Intrinsics k{500, 400, 1.5, 1.0};
  const std::string path = dir_ + "/points.ply";
  ASSERT_EQ(writeMetricPointCloud(path, depth, colour, k, 1), 11);
  const std::string all = readText(path);
  const size_t end = all.find("end_header\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_NE(all.find("element vertex 11\n"), std::string::npos);
  EXPECT_NE(all.find("metres, x right, y down, z forward"), std::string::npos);
  size_t at = end + 11;
  ASSERT_EQ(all.size() - at, 11u * 15);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const double d = depth.at<uint16_t>(y, x);
      if (d == 0) continue;
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      float p[3];
      std::memcpy(p, all.data() + at, sizeof p);
      const auto* rgb = reinterpret_cast<const uint8_t*>(all.data() + at + 12);
      EXPECT_FLOAT_EQ(p[0], static_cast<float>((x - 1.5) * d / 1000 / 500));
      EXPECT_FLOAT_EQ(p[1], static_cast<float>((y - 1.0) * d / 1000 / 400));
      EXPECT_FLOAT_EQ(p[2], static_cast<float>(d / 1000));
      EXPECT_EQ(std::vector<int>({rgb[0], rgb[1], rgb[2]}), std::vector<int>({200, y, x}));
      at += 15;
    }
  }
}

// convert writes the chosen frames of a recording, numbered as in the
// recording, each equal to what the live run delivered.
TEST_F(ExportTest, ConvertWritesTheChosenFramesAsDelivered) {
  const std::string rec = dir_ + "/scene.tnlrec";
  ::testing::internal::CaptureStdout();
  const int recorded = runRecord(
      {"--frames", "9", "--period-ms", "30", "--motion", "--out", rec, "--digests", dir_ + "/live.txt"});
  const int converted =
      runConvert({rec, "--out", dir_ + "/frames", "--from", "2", "--to", "7", "--every", "2"});
  const std::string text = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(recorded, 0) << text;
  ASSERT_EQ(converted, 0) << text;
  const auto live = readDigests(dir_ + "/live.txt");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/frames"))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want{"calibration.json"};
  for (const char* n : {"000002", "000004", "000006"}) {
    for (const char* part : {"colour.png", "depth16.png", "ir16.png", "points.ply"}) {
      want.push_back(std::string("frame-") + n + "-" + part);
    }
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  for (int n : {2, 4, 6}) {
    SCOPED_TRACE(n);
    char prefix[512];
    std::snprintf(prefix, sizeof prefix, "%s/frames/frame-%06d-", dir_.c_str(), n);
    ASSERT_EQ(live.count(n), 1u);
    EXPECT_EQ(pngDigest(std::string(prefix) + "depth16.png"), live.at(n).depth);
    EXPECT_EQ(pngDigest(std::string(prefix) + "ir16.png"), live.at(n).ir);
  }
  EXPECT_NE(text.find("converted 3 frames"), std::string::npos) << text;
  EXPECT_NE(text.find("converting 3 of the 9 frames"), std::string::npos) << text;
  EXPECT_NE(text.find("(read through its index)"), std::string::npos) << text;  // record writes one
  // A start beyond the recording is refused.
  EXPECT_EQ(runConvert({rec, "--out", dir_ + "/none", "--from", "9"}), 1);
}

// The summary's "delivered" counts what reached the application: with a
// recording whose settings are all 0xFF, nothing does.
TEST_F(ExportTest, SummaryCountsWhatReachedTheApplication) {
  const std::string rec = dir_ + "/scene.tnlrec";
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(runRecord({"--frames", "15", "--period-ms", "20", "--out", rec}), 0);
  virt::Recording r;
  std::string error;
  ASSERT_TRUE(virt::Recording::load(rec, &r, &error)) << error;
  virt::RecordingSettings& s = r.header.settings;
  s.workMode = s.depthRange = s.rgbResolution = s.imageMirror = 0xFF;
  s.mapDepthToRgb = s.mapRgbToDepth = s.mapRgbToIr = 0xFF;
  const std::string odd = dir_ + "/odd.tnlrec";
  virt::RecordingWriter w;
  ASSERT_TRUE(w.open(odd, r.header, &error)) << error;
  for (const auto& f : r.frames) ASSERT_TRUE(w.append(f.bytes.data(), f.bytes.size(), f.timeUs));
  ASSERT_TRUE(w.close());
  runPlay({odd, "--no-pictures", "--period-ms", "20"});
  const std::string text = ::testing::internal::GetCapturedStdout();
  const long received = numberAfter(text, "frames received: ");
  const long delivered =
      numberAfter(text, "taken for delivery, ");  // "..., N taken for delivery, M delivered"
  ASSERT_GE(received, 0) << text;
  EXPECT_EQ(delivered, received) << text;
  EXPECT_NE(text.find(std::to_string(received) + " delivered"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarnel::tools
