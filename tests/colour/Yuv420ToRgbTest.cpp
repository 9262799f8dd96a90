// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the wide 4:2:0 to RGB converter: every luma and chroma triple against swscale's bytes.
#include "colour/Yuv420ToRgb.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tarnel {
namespace {

// Planes of a 4:2:0 picture.
struct Planes {
  int width, height;
  std::vector<uint8_t> y, u, v;
  Planes(int w, int h)
      : width(w),
        height(h),
        y(static_cast<size_t>(w) * h),
        u(static_cast<size_t>(w / 2) * (h / 2)),
        v(static_cast<size_t>(w / 2) * (h / 2)) {}
};

std::vector<uint8_t> swscaleBytes(const Planes& p) {
  std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * p.height * 3u + 64, 0);
  SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  EXPECT_NE(sws, nullptr);
  const uint8_t* const src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
  const int srcStride[4] = {p.width, p.width / 2, p.width / 2, 0};
  uint8_t* const dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {p.width * 3, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
  sws_freeContext(sws);
  rgb.resize(static_cast<size_t>(p.width) * p.height * 3u);
  return rgb;
}

std::vector<uint8_t> ourBytes(const Planes& p) {
  std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * p.height * 3u + 64, 0xA5);
  Yuv420ToRgb::convert(p.y.data(), p.width, p.u.data(), p.width / 2u, p.v.data(), p.width / 2u, p.width,
                       p.height, rgb.data(), p.width * 3u);
  for (size_t k = rgb.size() - 64; k < rgb.size(); ++k) EXPECT_EQ(0xA5, rgb[k]) << "written past the picture";
  rgb.resize(static_cast<size_t>(p.width) * p.height * 3u);
  return rgb;
}

size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return i;
  return a.size();
}

#define SKIP_WITHOUT_WIDE_CONVERTER()                                                            \
  do {                                                                                           \
    if (!Yuv420ToRgb::available()) {                                                             \
      GTEST_SKIP() << "the wide converter is for x86-64 with AVX2 (swscale converts elsewhere)"; \
    }                                                                                            \
  } while (false)

TEST(Yuv420ToRgb, UsedOnEveryProcessorWithAvx2) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_TRUE(Yuv420ToRgb::available());
  }
#else
  EXPECT_FALSE(Yuv420ToRgb::available());
#endif
}

// Four 2048 x 2048 pictures: chroma sample (x, y) holds U = x % 256 and
// V = y % 256, so every pair occurs 16 times per picture, each time with four
// other luma samples; over the four pictures every luma value meets every pair.
TEST(Yuv420ToRgb, EveryTripleConvertsToSwscalesBytes) {
  SKIP_WITHOUT_WIDE_CONVERTER();
  Planes p(2048, 2048);
  const int cw = p.width / 2;
  for (int r = 0; r < p.height / 2; ++r)
    for (int c = 0; c < cw; ++c) {
      p.u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(c % 256);
      p.v[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(r % 256);
    }
  for (int pass = 0; pass < 4; ++pass) {
    for (int r = 0; r < p.height; ++r)
      for (int c = 0; c < p.width; ++c) {
        const int block = (c / 512) + 4 * (r / 512);  // which of the 16 copies of the pair
        p.y[static_cast<size_t>(r) * p.width + c] =
            static_cast<uint8_t>((r % 2) * 2 + c % 2 + 4 * block + 64 * pass);
      }
    const auto theirs = swscaleBytes(p), ours = ourBytes(p);
    const size_t at = firstDifference(ours, theirs);
    ASSERT_EQ(ours.size(), at) << "pass " << pass << ", pixel " << at / 3 << " channel " << at % 3;
  }
}

// Widths with a remainder after the 32-pixel steps, rows of pseudo-random samples;
// the one-pixel form on its own too.
TEST(Yuv420ToRgb, RemaindersAndThePortableRowMatchSwscale) {
  SKIP_WITHOUT_WIDE_CONVERTER();
  for (int width : {16, 48, 496, 656, 1296, 1920}) {
    Planes p(width, 34);
    uint32_t s = static_cast<uint32_t>(width);
    auto next = [&] { return static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24); };
    for (auto& b : p.y) b = next();
    for (auto& b : p.u) b = next();
    for (auto& b : p.v) b = next();
    const auto theirs = swscaleBytes(p), ours = ourBytes(p);
    EXPECT_EQ(ours.size(), firstDifference(ours, theirs)) << "width " << width;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3u);
    for (int r = 0; r < p.height; ++r) {
      Yuv420ToRgb::convertRowPortable(&p.y[static_cast<size_t>(r) * width],
                                      &p.u[static_cast<size_t>(r / 2) * width / 2],
                                      &p.v[static_cast<size_t>(r / 2) * width / 2], width, row.data());
      ASSERT_EQ(0, std::memcmp(row.data(), &theirs[static_cast<size_t>(r) * width * 3u], row.size()))
          << "width " << width << ", row " << r;
    }
  }
}

}  // namespace
}  // namespace tarnel
