// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the tools' output pieces: delivery part layout, progress, pictures and the PLY cloud.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Pictures.h"
#include "Progress.h"
#include "preview/DeliveryLayout.h"

namespace tarnel::tools {
namespace {

// Compares the tools' output with values worked out by hand. The layout test fills a frame header
// and checks the sizes and offsets computed from it. The progress tests write to a temporary file
// inside an inner scope, so the Progress destructor has run before captured() reads the text back.
// The picture tests write real files to the temporary directory, and readPly() parses the cloud so
// its points can be compared with the depth pixels they came from.
TEST(DeliveryLayoutTest, PartsFollowEachOtherAsDelivered) {
  struct Case {
    const char* name;
    int depthStatus, irStatus;
    bool colour, depthToRgb, rgbToDepthIr;
    uint32_t frameW, frameH;
    uint64_t depthW, depthH, colourW, colourH, depthOff, irOff, colourOff, needed;
  };
  // An offset is the sum of the parts before it, at 2 bytes a pixel for depth and IR and 3 for
  // colour. Unregistered, depth and IR take 480 * 640 * 2 = 614,400 bytes apiece and colour 1080 *
  // 1920 * 3 = 6,220,800, so colour starts at 1,228,800 and 7,449,600 bytes are needed.
  const Case cases[] = {
      // 480 x 640 parts: offsets 0, 614,400 and 1,228,800.
      {"all three, equal sizes", 1, 1, true, false, true, 480, 640, 480, 640, 480, 640, 0, 614400, 1228800,
       2150400},
      {"colour alone starts at 0", 0, 0, true, false, true, 480, 640, 480, 640, 480, 640, 0, 0, 0, 921600},
      {"IR without depth", 0, 1, true, false, true, 480, 640, 480, 640, 480, 640, 0, 0, 614400, 1536000},
      {"no colour: no colour part", 1, 1, false, false, true, 480, 640, 480, 640, 480, 640, 0, 614400, 0,
       1228800},
      // Depth and IR registered onto a 1080 x 1920 colour picture.
      {"registered onto colour", 1, 1, true, false, true, 1080, 1920, 1080, 1920, 1080, 1920, 0, 4147200,
       8294400, 14515200},
      // Unregistered: depth at the output size, colour at the frame's.
      {"unregistered", 1, 1, true, false, false, 1080, 1920, 480, 640, 1080, 1920, 0, 614400, 1228800,
       7449600},
      // Colour registered onto depth: colour at the depth/IR output size.
      {"colour onto depth", 1, 1, true, true, false, 480, 640, 480, 640, 480, 640, 0, 614400, 1228800,
       2150400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uvc_frame f{};
    f.depthStatus = static_cast<uint8_t>(c.depthStatus);
    f.irStatus = static_cast<uint8_t>(c.irStatus);
    f.width = c.frameW;
    f.height = c.frameH;
    const DeliveryLayout l = DeliveryLayout::of(f, c.colour, c.depthToRgb, c.rgbToDepthIr, 480, 640);
    EXPECT_EQ(l.withDepth, c.depthStatus == 1);
    EXPECT_EQ(l.withIr, c.irStatus == 1);
    EXPECT_EQ(l.withColour, c.colour);
    EXPECT_EQ(std::vector<uint64_t>({l.depthWidth, l.depthHeight, l.colourWidth, l.colourHeight}),
              std::vector<uint64_t>({c.depthW, c.depthH, c.colourW, c.colourH}));
    if (l.withDepth) {
      EXPECT_EQ(l.depthOffset, c.depthOff);
    }
    if (l.withIr) {
      EXPECT_EQ(l.irOffset, c.irOff);
    }
    if (l.withColour) {
      EXPECT_EQ(l.colourOffset, c.colourOff);
    }
    EXPECT_EQ(l.needed, c.needed);
    // Both byte counts are expected at full size even when the part is absent: without colour,
    // colourBytes is still 921,600 while needed stops at 1,228,800.
    EXPECT_EQ(l.depthBytes, c.depthW * c.depthH * 2);
    EXPECT_EQ(l.colourBytes, c.colourW * c.colourH * 3);
  }
}

// Leaves f open for the caller to close. The stream was last written to, so it has to be flushed
// or repositioned before it may be read.
std::string captured(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(ProgressTest, PlainLinesOncePerTenthOffATerminal) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Progress p("writing", 200, f, false);
    // Steps of 5 in 200 are 2.5 % apart, so a new tenth is reached at 0, 20, 40 up to 140, and the
    // three updates between print nothing.
    for (uint64_t i = 0; i <= 150; i += 5) p.update(i);
    p.update(90);  // going back repeats nothing new
    p.finish();
    p.finish();
  }
  const std::string out = captured(f);
  std::fclose(f);
  std::string want;
  for (int t = 0; t <= 7; ++t) {
    want += "writing: " + std::to_string(t * 10) + "% (" + std::to_string(t * 20) + "/200)\n";
  }
  // 150/200 is 75 %: the tenth 7 line came at 140; finish adds 100 %.
  want += "writing: 100% (200/200)\n";
  EXPECT_EQ(out, want);
}

TEST(ProgressTest, ScaledCountsWithAUnit) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Progress p("streaming", 30, f, false);
    p.setUnit(0.1, "s");
    EXPECT_EQ(p.counts(15), "1.5/3.0 s");
    // The first count seen is already half of 30, and it prints the 50 % line without lines for
    // the tenths skipped. This Progress is destroyed unfinished, and no 100 % line may follow.
    p.update(15);
  }
  {
    Progress p("streaming", 30, f, true);
    p.setUnit(0.1, "s");
    p.update(30);
    p.finish();
  }
  const std::string out = captured(f);
  std::fclose(f);
  EXPECT_EQ(out, "streaming: 50% (1.5/3.0 s)\n\rstreaming [" + std::string(30, '#') + "] 100% 3.0/3.0 s\n");
}

TEST(ProgressTest, BarRedrawnInPlaceOnATerminal) {
  EXPECT_EQ(Progress::barLine("loading", 5, 10, 10), "loading [#####-----]  50% 5/10");
  EXPECT_EQ(Progress::barLine("loading", 12, 10, 4), "loading [####] 100% 10/10");
  // A total of 0 gives an empty bar at 0 %, and the count 3 is held down to the total, as 12 is
  // held to 10 above.
  EXPECT_EQ(Progress::barLine("x", 3, 0, 4), "x [----]   0% 0/0");
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Progress p("up", 4, f, true);
    p.update(1);
    p.update(1);  // same percentage: not drawn again
    p.update(4);
    p.finish();
  }
  const std::string out = captured(f);
  std::fclose(f);
  EXPECT_EQ(out, "\r" + Progress::barLine("up", 1, 4, 30) + "\r" + Progress::barLine("up", 4, 4, 30) + "\n");
}

// One vertex as read back. A file record is 15 bytes without gaps, while the compiler may pad this
// struct, so records are copied field by field.
struct PlyPoint {
  float x, y, z;
  uint8_t r, g, b;
};

// Decodes what follows the header in steps of 15 bytes: three floats, then red, green and blue.
// Without an end_header line it returns no points and leaves *header untouched; a trailing piece
// shorter than a record is ignored. The floats are copied in the host's byte order.
std::vector<PlyPoint> readPly(const std::string& path, std::string* header) {
  std::ifstream in(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = all.find("end_header\n");
  if (end == std::string::npos) return {};
  *header = all.substr(0, end + 11);
  std::vector<PlyPoint> pts;
  for (size_t at = end + 11; at + 15 <= all.size(); at += 15) {
    PlyPoint p;
    std::memcpy(&p.x, all.data() + at, 4);
    std::memcpy(&p.y, all.data() + at + 4, 4);
    std::memcpy(&p.z, all.data() + at + 8, 4);
    p.r = static_cast<uint8_t>(all[at + 12]);
    p.g = static_cast<uint8_t>(all[at + 13]);
    p.b = static_cast<uint8_t>(all[at + 14]);
    pts.push_back(p);
  }
  return pts;
}

TEST(PicturesTest, PointCloudBackProjectsTheSpanWithTheColourOfEachPixel) {
  // 4 x 3 depth: row y, column x holds 1000 + 100 y + 10 x, except two
  // pixels outside the span; colour (BGR) encodes the pixel.
  cv::Mat depth(3, 4, CV_16UC1), colour(3, 4, CV_8UC3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      depth.at<uint16_t>(y, x) = static_cast<uint16_t>(1000 + 100 * y + 10 * x);
      colour.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200);
    }
  }
  depth.at<uint16_t>(0, 1) = 0;
  depth.at<uint16_t>(2, 3) = 5000;
  const std::string path = std::filesystem::temp_directory_path() / "tarnel-cloud-test.ply";
  const Intrinsics k{500, 400, 1.5, 1.0};
  const long n = writePointCloud(path, depth, colour, k, 1, 900, 1300);
  std::string header;
  const auto pts = readPly(path, &header);
  std::filesystem::remove(path);
  ASSERT_EQ(n, 10);
  ASSERT_EQ(pts.size(), 10u);
  EXPECT_NE(header.find("element vertex 10\n"), std::string::npos);
  EXPECT_NE(header.find("format binary_little_endian 1.0\n"), std::string::npos);
  size_t i = 0;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const double d = depth.at<uint16_t>(y, x);
      if (d < 900 || d >= 1300) continue;
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      // i moves on for pixels in the span alone, so the file must hold its points row by row. The
      // ASSERT on the size above keeps the index in range.
      const PlyPoint& p = pts[i++];
      // Rows run downwards but y points up, and depth becomes negative z. Pixel 3,0 holds 1030, so
      // x = 1.5 * 1030 / 500 = 3.09, y = 1030 / 400 = 2.575 and z = -1030.
      EXPECT_FLOAT_EQ(p.x, static_cast<float>((x - 1.5) * d / 500));
      EXPECT_FLOAT_EQ(p.y, static_cast<float>((1.0 - y) * d / 400));
      EXPECT_FLOAT_EQ(p.z, static_cast<float>(-d));
      EXPECT_EQ(std::vector<int>({p.r, p.g, p.b}), std::vector<int>({200, y, x}));
    }
  }
}

TEST(PicturesTest, PicturesOfAFrameAreWrittenAtTheirSizes) {
  CollectedFrame f;
  f.index = 7;
  auto image16 = [](int w, int h, uint16_t base) {
    CollectedImage im;
    im.width = w;
    im.height = h;
    im.bytesPerPixel = 2;
    im.data.resize(static_cast<size_t>(w * h * 2));
    for (int i = 0; i < w * h; ++i) {
      // Pixels 0, 5, 10 and so on are zero, a fifth of the picture, which would pull a 1st
      // percentile down to 0 if counted. The depth values left run from 1001 to 4071.
      const uint16_t v = i % 5 == 0 ? 0 : static_cast<uint16_t>(base + i);
      std::memcpy(im.data.data() + 2 * i, &v, 2);
    }
    return im;
  };
  f.depth = image16(48, 64, 1000);
  f.ir = image16(48, 64, 10);
  f.colour.width = 48;
  f.colour.height = 64;
  f.colour.bytesPerPixel = 3;
  f.colour.data.assign(48 * 64 * 3, 90);
  const std::string dir = std::filesystem::temp_directory_path() / "tarnel-pictures-test";
  std::filesystem::create_directories(dir);
  PictureOptions po;
  po.directory = dir;
  po.prefix = "t-";
  PictureResult r;
  std::string error;
  ASSERT_TRUE(writePictures(f, Intrinsics{50, 50, 24, 32}, po, &r, &error)) << error;
  std::vector<std::string> names;
  for (const auto& p : r.files) names.push_back(std::filesystem::path(p).filename());
  EXPECT_EQ(names, std::vector<std::string>({"t-depth.png", "t-ir.png", "t-colour.png", "t-overlay.png",
                                             "t-sheet.png", "t-cloud.ply"}));
  for (const auto& p : r.files) EXPECT_GT(std::filesystem::file_size(p), 0u) << p;
  // Zero pixels do not count for the span (1st and 99th percentile).
  EXPECT_GT(r.minDepth, 1000);
  EXPECT_LT(r.maxDepth, 1000 + 48 * 64);
  EXPECT_GT(r.cloudPoints, 0u);
  std::filesystem::remove_all(dir);

  CollectedFrame empty;
  EXPECT_FALSE(writePictures(empty, Intrinsics{}, po, &r, &error));
  EXPECT_NE(error.find("no image"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::tools
