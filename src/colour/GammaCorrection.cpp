// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Automatic brightness correction of a decoded colour picture by a gamma curve.
#include "colour/GammaCorrection.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

#include "wire/StreamGeometry.h"

// OpenCV's thread pool is not built with ThreadSanitizer, which then cannot see
// its synchronisation; such builds apply the table on the calling thread.
#if defined(__SANITIZE_THREAD__)
#define TARNEL_SERIAL_ROWS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNEL_SERIAL_ROWS 1
#endif
#endif

namespace tarnel {

float GammaExponent(const uint8_t* data, int columns, int rows) {
  const size_t stride = static_cast<size_t>(columns) * 3u;
  // The central area: a fifth off the top, a tenth off the bottom, a sixth off each side.
  const int rowBegin = rows / 5;
  const int rowEnd = rows - (rows / 5) / 2;
  const int colBegin = columns / 6;
  const int colEnd = columns - columns / 6;

  int count = 1;
  float sum = 0.0f;
  for (int r = rowBegin; r < rowEnd; r += 5) {
    const uint8_t* row = data + static_cast<size_t>(r) * stride;
    for (int c = colBegin; c < colEnd; c += 5) {
      const uint8_t* p = row + static_cast<size_t>(c) * 3u;
      const int b0 = p[0], b1 = p[1], b2 = p[2];
      if (b0 < 5 || b1 < 5 || b2 < 5) continue;
      const int m = 15 * b0 + 75 * b1 + 38 * b2;
      if (m < 640 || m > 20607) continue;
      sum += static_cast<float>(m / 128);
      ++count;
    }
  }
  const float gamma = sum / static_cast<float>(count) * 0.0078125f;
  return std::max(gamma, 0.5f);
}

void GammaTable(float gamma, uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) {
    const double v = std::pow(static_cast<double>(i) / 255.0, static_cast<double>(gamma)) * 255.0;
    // nearbyint under the default rounding mode rounds ties to even.
    const double rounded = std::nearbyint(v);
    table[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, rounded)));
  }
}

void GammaCorrection(char* data, int rgbResolution, uint16_t outputWidth, uint16_t outputHeight,
                     size_t capacity) {
  if (data == nullptr) return;
  const bool wide = rgbResolution == wire::kColourCutResolution;
  const int columns = wide ? wire::kColourWideSize.width : outputWidth;
  const int rows = wide ? wire::kColourWideSize.height : outputHeight;
  const size_t stride = static_cast<size_t>(columns) * 3u;
  if (columns <= 0 || rows <= 0 || stride * static_cast<size_t>(rows) > capacity) return;

  uint8_t* pixels = reinterpret_cast<uint8_t*>(data);
  uint8_t table[256];
  GammaTable(GammaExponent(pixels, columns, rows), table);

  auto apply = [&](const cv::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      uint8_t* p = pixels + static_cast<size_t>(r) * stride;
      for (size_t i = 0; i < stride; ++i) p[i] = table[p[i]];
    }
  };
#if defined(TARNEL_SERIAL_ROWS)
  apply(cv::Range(0, rows));
#else
  cv::parallel_for_(cv::Range(0, rows), apply);
#endif
}

}  // namespace tarnel
