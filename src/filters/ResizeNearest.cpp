// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Nearest-neighbour resize on the calling thread: depth images, fast for the pipeline's factor 2, and any
// image.
//
// The two fast factors are plain copies on the calling thread: a 640 x 480
// image takes a few tens of microseconds, less than waking helper threads.
// The general case is OpenCV's own nearest resize (a table of source columns,
// one source row per output row) without its thread pool: the mapping
// stage's scales of 1920x1080 pictures are a few hundred microseconds on one
// core, where OpenCV's pool spent more CPU time spinning than resizing.
#include "filters/ResizeNearest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace tarnel {

namespace {

// One output row from source row `s` through the column table (byte offsets).
template <size_t kBytes>
void gatherRow(const uint8_t* s, const int* xofs, int width, uint8_t* d) {
  for (int x = 0; x < width; ++x, d += kBytes) std::memcpy(d, s + xofs[x], kBytes);
}

// 3-byte pixels move as 4-byte words where the word stays inside the source
// row: the spare byte lands on the next output pixel, written right after;
// the row's last pixel moves as 3 bytes.
void gatherRow3(const uint8_t* s, const int* xofs, int width, size_t srcRowBytes, uint8_t* d) {
  int x = 0;
  for (; x + 1 < width; ++x, d += 3) {
    if (static_cast<size_t>(xofs[x]) + 4 > srcRowBytes) break;
    uint32_t word;
    std::memcpy(&word, s + xofs[x], 4);
    std::memcpy(d, &word, 4);
  }
  for (; x < width; ++x, d += 3) std::memcpy(d, s + xofs[x], 3);
}

void gatherRowAny(const uint8_t* s, const int* xofs, int width, size_t pix, uint8_t* d) {
  for (int x = 0; x < width; ++x, d += pix) std::memcpy(d, s + xofs[x], pix);
}

// An output row whose column table repeats each source pixel `repeat` times
// in order (an up-scale by a whole factor): each pixel read once.
template <size_t kBytes, int kRepeat>
void repeatRow(const uint8_t* s, int srcWidth, uint8_t* d) {
  for (int x = 0; x < srcWidth; ++x, s += kBytes) {
    uint8_t v[kBytes];
    std::memcpy(v, s, kBytes);
    for (int r = 0; r < kRepeat; ++r, d += kBytes) std::memcpy(d, v, kBytes);
  }
}

// The whole factor by which the table repeats each source pixel in order, or 0.
int wholeRepeat(const int* xofs, int width, int srcWidth, int pix) {
  if (srcWidth <= 0 || width % srcWidth != 0) return 0;
  const int k = width / srcWidth;
  for (int x = 0; x < width; ++x)
    if (xofs[x] != (x / k) * pix) return 0;
  return k;
}

}  // namespace

void ResizeNearestTo(const cv::Mat& src, cv::Mat& dst, cv::Size dsize, double fx, double fy) {
  const cv::Size ssize = src.size();
  // Output size and scale as cv::resize computes them.
  cv::Size out = dsize;
  double scaleX = fx, scaleY = fy;
  const bool scaled = fx > 0 && fy > 0;
  if (out.empty() && scaled) {
    out = cv::Size(cv::saturate_cast<int>(ssize.width * fx), cv::saturate_cast<int>(ssize.height * fy));
  } else if (!out.empty() && !ssize.empty()) {
    scaleX = static_cast<double>(out.width) / ssize.width;
    scaleY = static_cast<double>(out.height) / ssize.height;
  }
  if (src.dims != 2 || ssize.empty() || out.empty() || src.data == dst.data) {
    cv::resize(src, dst, dsize, fx, fy, cv::INTER_NEAREST);  // its result, or its error
    return;
  }
  dsize = out;
  dst.create(dsize, src.type());
  if (dsize == ssize) {
    src.copyTo(dst);
    return;
  }
  const size_t pix = src.elemSize();
  const double ifx = 1. / scaleX, ify = 1. / scaleY;
  cv::AutoBuffer<int, 2048> table(static_cast<size_t>(dsize.width));
  int* xofs = table.data();
  for (int x = 0; x < dsize.width; ++x) {
    const int sx = cvFloor(x * ifx);
    xofs[x] = std::min(sx, ssize.width - 1) * static_cast<int>(pix);
  }
  const int repeat = wholeRepeat(xofs, dsize.width, ssize.width, static_cast<int>(pix));
  const size_t srcRowBytes = static_cast<size_t>(ssize.width) * pix;
  const size_t dstRowBytes = static_cast<size_t>(dsize.width) * pix;
  int lastSy = -1;
  const uint8_t* lastRow = nullptr;
  for (int y = 0; y < dsize.height; ++y) {
    const int sy = std::min(cvFloor(y * ify), ssize.height - 1);
    uint8_t* d = dst.ptr<uint8_t>(y);
    if (sy == lastSy) {
      std::memcpy(d, lastRow, dstRowBytes);  // a repeated source row: the same output row
      continue;
    }
    const uint8_t* s = src.ptr<uint8_t>(sy);
    if (pix == 2 && (repeat == 2 || repeat == 3)) {
      if (repeat == 2) {
        repeatRow<2, 2>(s, ssize.width, d);
      } else {
        repeatRow<2, 3>(s, ssize.width, d);
      }
      lastSy = sy;
      lastRow = d;
      continue;
    }
    switch (pix) {
      case 1:
        gatherRow<1>(s, xofs, dsize.width, d);
        break;
      case 2:
        gatherRow<2>(s, xofs, dsize.width, d);
        break;
      case 3:
        gatherRow3(s, xofs, dsize.width, srcRowBytes, d);
        break;
      case 4:
        gatherRow<4>(s, xofs, dsize.width, d);
        break;
      default:
        gatherRowAny(s, xofs, dsize.width, pix, d);
        break;
    }
    lastSy = sy;
    lastRow = d;
  }
}

void ResizeNearest(const cv::Mat& src, cv::Mat& dst, double factor) {
  const bool half = factor == 0.5;
  const bool twice = factor == 2.0;
  if (src.type() != CV_16UC1 || src.dims != 2 || !(half || twice)) {
    ResizeNearestTo(src, dst, cv::Size(), factor, factor);
    return;
  }
  // Output size exactly as cv::resize computes it (round half to even).
  const cv::Size out(cv::saturate_cast<int>(src.cols * factor), cv::saturate_cast<int>(src.rows * factor));
  if (out.empty() || src.empty()) {
    cv::resize(src, dst, cv::Size(), factor, factor, cv::INTER_NEAREST);  // raises its own error
    return;
  }
  dst.create(out, CV_16UC1);
  const int srcCols = src.cols;
  const int srcRows = src.rows;
  if (half) {
    for (int y = 0; y < out.height; ++y) {
      const uint16_t* s = src.ptr<uint16_t>(std::min(2 * y, srcRows - 1));
      uint16_t* d = dst.ptr<uint16_t>(y);
      // Rounding up the width can ask for one column past the last: clamp it.
      const int full = std::min(out.width, (srcCols + 1) / 2);
      int x = 0;
      for (; x < full; ++x) d[x] = s[2 * x];
      for (; x < out.width; ++x) d[x] = s[srcCols - 1];
    }
    return;
  }
  // Doubling: each source row fills two output rows, each pixel two columns.
  for (int y = 0; y < srcRows; ++y) {
    const uint16_t* s = src.ptr<uint16_t>(y);
    uint16_t* d = dst.ptr<uint16_t>(2 * y);
    for (int x = 0; x < srcCols; ++x) d[2 * x] = d[2 * x + 1] = s[x];
    std::memcpy(dst.ptr<uint16_t>(2 * y + 1), d, sizeof(uint16_t) * out.width);
  }
}

}  // namespace tarnel
