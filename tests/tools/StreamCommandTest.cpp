// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Test of the stream command (the demo's run) on the virtual camera: the pictures and the point cloud it
// writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Commands.h"

namespace tarnel::tools {
namespace {

// The demo's run: tarnel stream on the virtual camera writes the six files,
// pictures of the delivered sizes and a cloud of most pixels.
TEST(StreamCommandTest, WritesPicturesAndCloud) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("tarnel-stream-" + std::to_string(::getpid()));
  ASSERT_EQ(runStream({"--frames", "3", "--period-ms", "25", "--out", dir, "--prefix", "p-"}), 0);
  struct Want {
    const char* name;
    int width, height;
  };
  for (const Want& w : {Want{"depth.png", 480, 640}, Want{"ir.png", 480, 640}, Want{"colour.png", 480, 640},
                        Want{"overlay.png", 480, 640}, Want{"sheet.png", 960, 1336}}) {
    SCOPED_TRACE(w.name);
    const cv::Mat m = cv::imread(dir + "/p-" + w.name, cv::IMREAD_COLOR);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.cols, w.width);
    EXPECT_EQ(m.rows, w.height);
  }
  std::ifstream ply(dir + "/p-cloud.ply", std::ios::binary);
  std::string line;
  long vertices = -1;
  while (std::getline(ply, line) && line != "end_header") {
    if (line.rfind("element vertex ", 0) == 0) vertices = std::stol(line.substr(15));
  }
  // Step 2 over 480 x 640: 76,800 grid pixels, most with valid depth.
  EXPECT_GT(vertices, 76800 / 2);
  EXPECT_LE(vertices, 76800);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(runStream({"--frames", "x"}), 2);
  EXPECT_EQ(runStream({"--device", "nowhere"}), 2);  // refused with the other options, before any camera
}

// Colour only (work mode 2): the files and the contact sheet show what the
// frames carry, no empty depth and IR panels.
TEST(StreamCommandTest, ColourOnlyFramesGiveColourOnlyFiles) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("tarnel-colour-only-" + std::to_string(::getpid()));
  ASSERT_EQ(runStream({"--work-mode", "2", "--frames", "3", "--period-ms", "25", "--out", dir}), 0);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"calibration.json", "colour.png", "sheet.png"}));
  const cv::Mat sheet = cv::imread(dir + "/sheet.png", cv::IMREAD_COLOR);
  EXPECT_EQ(sheet.cols, 480);  // one cell of 480 x (640 + label)
  EXPECT_EQ(sheet.rows, 668);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tools
