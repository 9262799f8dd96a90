// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The auto-exposure check's luma against OpenCV's BGR-to-I420 conversion, for every colour.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preview/Bt601Luma.h"

namespace tarnel {
namespace {

TEST(Bt601Luma, EqualsTheI420YPlaneForAllColours) {
  // 4096 x 4096 pixels: pixel i has blue i & 255, green (i >> 8) & 255, red i >> 16.
  cv::Mat bgr(4096, 4096, CV_8UC3);
  for (int i = 0; i < 4096 * 4096; ++i) {
    uint8_t* p = bgr.data + 3 * static_cast<size_t>(i);
    p[0] = static_cast<uint8_t>(i);
    p[1] = static_cast<uint8_t>(i >> 8);
    p[2] = static_cast<uint8_t>(i >> 16);
  }
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
  int mismatches = 0;
  for (int i = 0; i < 4096 * 4096; ++i) {
    const uint8_t* p = bgr.data + 3 * static_cast<size_t>(i);
    if (Bt601Luma(p[0], p[1], p[2]) != yuv.data[i] && ++mismatches <= 5)
      ADD_FAILURE() << "b " << int(p[0]) << " g " << int(p[1]) << " r " << int(p[2]) << ": "
                    << int(Bt601Luma(p[0], p[1], p[2])) << " against " << int(yuv.data[i]);
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tarnel
