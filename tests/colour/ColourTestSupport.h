// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Pictures, streams and reference operations shared by the colour tests.
#pragma once

#include <turbojpeg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colour/ColourEncoder.h"

namespace tarnel::test {

// A packed-RGB picture whose three channels vary differently over x and y, so
// that a swapped channel, a shifted crop or a wrong turn shows in the pixels.
// Smooth, so that lossy coding stays close; `seed` shifts the blue channel by
// 40 a step, so that pictures of one stream can be told apart.
inline std::vector<uint8_t> makePicture(int width, int height, int seed = 0) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>((x * 255) / (width > 1 ? width - 1 : 1));
      p[1] = static_cast<uint8_t>((y * 255) / (height > 1 ? height - 1 : 1));
      p[2] = static_cast<uint8_t>(30 + 40 * (seed % 4) + ((x + 2 * y) * 60) / (width + 2 * height));
    }
  }
  return rgb;
}

inline std::vector<uint8_t> uniformPicture(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return rgb;
}

// Reference decode straight through TurboJPEG, independent of the code under test.
inline std::vector<uint8_t> referenceDecode(const std::vector<uint8_t>& jpeg, int* width, int* height) {
  std::vector<uint8_t> rgb;
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), width, height, &sub, &cs) == 0) {
    rgb.resize(static_cast<size_t>(*width) * *height * 3);
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), rgb.data(), *width, 0, *height, TJPF_RGB, 0) != 0)
      rgb.clear();
  }
  tjDestroy(h);
  return rgb;
}

inline double meanAbsDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return n ? sum / double(n) : 0.0;
}

// The colour stage written out plainly with OpenCV: cut the middle 480 columns
// of a 640x360 picture and scale them to 640x480 (when `cut`), then turn by
// 90 degrees counter-clockwise (when `rotate`). Returns the packed result.
inline cv::Mat referenceStage(const uint8_t* decoded, int width, int height, bool cut, bool rotate) {
  cv::Mat picture(height, width, CV_8UC3, const_cast<uint8_t*>(decoded));
  cv::Mat current = picture.clone();
  if (cut) {
    cv::Mat scaled;
    cv::resize(current(cv::Rect(80, 0, 480, 360)), scaled, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    current = scaled;
  }
  if (rotate) {
    cv::Mat turned;
    cv::transpose(current, turned);
    cv::flip(turned, turned, 0);
    current = turned;
  }
  return current.isContinuous() ? current : current.clone();
}

// Access units of `count` pictures of one H.264 stream (the first with SPS/PPS and an IDR).
inline std::vector<std::vector<uint8_t>> encodeStream(int width, int height, int count, bool* ok) {
  std::vector<std::vector<uint8_t>> units;
  virt::H264Encoder encoder(width, height);
  *ok = encoder.ok();
  if (!*ok) return units;
  for (int i = 0; i < count; ++i) units.push_back(encoder.encode(makePicture(width, height, i).data()));
  return units;
}

#define SKIP_WITHOUT_H264(ok) \
  if (!(ok)) GTEST_SKIP() << "this FFmpeg build offers no usable H.264 encoder"

}  // namespace tarnel::test
