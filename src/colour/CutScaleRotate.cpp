// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Bilinear scale of a packed-RGB picture fused with the 90-degree counter-clockwise turn.
#include "colour/CutScaleRotate.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colour/ColourProcessor.h"
#include "platform/Log.h"

namespace tarnel {
namespace {

constexpr int kCoefBits = 11;  // OpenCV's INTER_RESIZE_COEF_BITS
constexpr float kCoefScale = 1 << kCoefBits;

int16_t weight(float w) { return cv::saturate_cast<int16_t>(w * kCoefScale); }

}  // namespace

CutScaleRotate::CutScaleRotate(int srcWidth, int srcHeight, int dstWidth, int dstHeight)
    : srcWidth_(srcWidth), srcHeight_(srcHeight), dstWidth_(dstWidth), dstHeight_(dstHeight) {
  // Weights exactly as cv::resize derives them: centre-aligned sample points;
  // columns clamp both position and weight at the edges, rows clip only the row
  // read and keep the weights.
  const double scaleX = 1.0 / (static_cast<double>(dstWidth) / srcWidth);
  const double scaleY = 1.0 / (static_cast<double>(dstHeight) / srcHeight);
  xofs_.resize(dstWidth);
  xofs1_.resize(dstWidth);
  alpha_.resize(2 * dstWidth);
  for (int dx = 0; dx < dstWidth; ++dx) {
    float fx = static_cast<float>((dx + 0.5) * scaleX - 0.5);
    int sx = cvFloor(fx);
    fx -= sx;
    if (sx < 0) fx = 0, sx = 0;
    if (sx >= srcWidth - 1) fx = 0, sx = srcWidth - 1;
    xofs_[dx] = sx;
    xofs1_[dx] = std::min(sx + 1, srcWidth - 1);
    alpha_[2 * dx] = weight(1.f - fx);
    alpha_[2 * dx + 1] = weight(fx);
  }
  auto clip = [&](int y) { return y < 0 ? 0 : (y >= srcHeight ? srcHeight - 1 : y); };
  yrow_.resize(2 * dstHeight);
  beta_.resize(2 * dstHeight);
  for (int dy = 0; dy < dstHeight; ++dy) {
    float fy = static_cast<float>((dy + 0.5) * scaleY - 0.5);
    const int sy = cvFloor(fy);
    fy -= sy;
    yrow_[2 * dy] = clip(sy);
    yrow_[2 * dy + 1] = clip(sy + 1);
    beta_[2 * dy] = weight(1.f - fy);
    beta_[2 * dy + 1] = weight(fy);
  }

  // (p0 * a0 + p1 * a1) >> 4 is exact in 16 bits when both weights are
  // multiples of 16 summing to at most 2048 (as for the 3:4 scale).
  bool sixteenBit = srcWidth > 0 && srcHeight > 0 && dstWidth > 0 && dstHeight > 0;
  for (int dx = 0; sixteenBit && dx < dstWidth; ++dx) {
    const int a0 = alpha_[2 * dx], a1 = alpha_[2 * dx + 1];
    sixteenBit = a0 >= 0 && a1 >= 0 && a0 % 16 == 0 && a1 % 16 == 0 && a0 + a1 <= 2048;
  }
  if (!sixteenBit) {
    LOGW("colour scale: %dx%d to %dx%d has no fused form; using cv::resize", srcWidth, srcHeight,
         dstWidth, dstHeight);
    return;
  }
  group_.resize(static_cast<size_t>(srcHeight) * 16);
  betaLanes_.resize(static_cast<size_t>(dstHeight) * 2);
  for (int dy = 0; dy < 2 * dstHeight; ++dy)
    for (int l = 0; l < 8; ++l) betaLanes_[dy].w[l] = beta_[dy];

  // Probe: a fixed pseudo-random picture through both paths.
  cv::Mat probe(srcHeight, srcWidth, CV_8UC3);
  cv::RNG rng(0x7A3E1C);
  rng.fill(probe, cv::RNG::UNIFORM, 0, 256);
  std::vector<uint8_t> fusedOut(static_cast<size_t>(dstWidth) * dstHeight * 3);
  std::vector<uint8_t> openCvOut(fusedOut.size());
  runFused(probe.data, probe.step, fusedOut.data());
  runOpenCv(probe.data, probe.step, openCvOut.data());
  fused_ = fusedOut == openCvOut;
  if (!fused_) LOGW("colour scale: this OpenCV computes bilinear scaling otherwise; using cv::resize");
}

void CutScaleRotate::run(const uint8_t* src, size_t srcStride, uint8_t* dst) {
  if (fused_) {
    runFused(src, srcStride, dst);
  } else {
    runOpenCv(src, srcStride, dst);
  }
}

void CutScaleRotate::runFused(const uint8_t* src, size_t srcStride, uint8_t* dst) {
  const size_t dstStride = static_cast<size_t>(dstHeight_) * 3;
  int16_t* group = group_.data();
  for (int c0 = 0; c0 < dstWidth_; c0 += 4) {
    const int n = std::min(4, dstWidth_ - c0);  // scaled columns in this group
    // Lane e = 3 p + k: scaled column c0 + p, channel k. Weights >> 4, spare lanes 0.
    int16_t wa[16] = {}, wb[16] = {};
    for (int e = 0; e < 3 * n; ++e) {
      wa[e] = static_cast<int16_t>(alpha_[2 * (c0 + e / 3)] >> 4);
      wb[e] = static_cast<int16_t>(alpha_[2 * (c0 + e / 3) + 1] >> 4);
    }

    // Horizontal pass. The common case: the group reads source pixels base .. base + 4
    // in the order of its columns, so lanes 0..11 take window bytes 0..11 and 3..14.
    const int base = xofs_[c0];
    // The 16-byte window must lie within the source row.
    bool window = n == 4 && base * 3 + 16 <= srcWidth_ * 3;
    for (int p = 0; window && p < 4; ++p) {
      window = xofs_[c0 + p] == base + p && (xofs1_[c0 + p] == base + p + 1 || wb[3 * p] == 0);
    }
#if defined(__SSE2__)
    if (window) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i waLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wa));
      const __m128i waHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wa + 8));
      const __m128i wbLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb));
      const __m128i wbHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb + 8));
      const uint8_t* s = src + static_cast<size_t>(base) * 3;
      for (int v = 0; v < srcHeight_; ++v, s += srcStride) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_srli_si128(w, 3);
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(w, zero), waLo),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wbLo));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(w, zero), waHi),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wbHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group + v * 16), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(group + v * 16 + 8), hi);
      }
    } else
#endif
    {
      for (int v = 0; v < srcHeight_; ++v) {
        const uint8_t* row = src + static_cast<size_t>(v) * srcStride;
        int16_t* g = group + v * 16;
        for (int e = 0; e < 16; ++e) g[e] = 0;
        for (int e = 0; e < 3 * n; ++e) {
          const int c = c0 + e / 3, k = e % 3;
          g[e] = static_cast<int16_t>(row[xofs_[c] * 3 + k] * wa[e] + row[xofs1_[c] * 3 + k] * wb[e]);
        }
      }
    }

    // Vertical pass: ((h0 * b0) >> 16) + ((h1 * b1) >> 16), rounded off by 2 bits.
    // Step j makes pixel j of the group's output rows: row dstWidth - 1 - c for column c.
#if defined(__SSE2__)
    const __m128i two = _mm_set1_epi16(2);
#endif
    uint8_t* rows[4];
    for (int p = 0; p < n; ++p) rows[p] = dst + static_cast<size_t>(dstWidth_ - 1 - (c0 + p)) * dstStride;
    for (int j = 0; j < dstHeight_; ++j) {
      const int16_t* h0 = group + yrow_[2 * j] * 16;
      const int16_t* h1 = group + yrow_[2 * j + 1] * 16;
      const size_t at = static_cast<size_t>(j) * 3;
#if defined(__SSE2__)
      const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(betaLanes_.data()) + 2 * j);
      const __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i*>(betaLanes_.data()) + 2 * j + 1);
      const __m128i lo = _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0)), b0),
                                      _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1)), b1)),
                        two),
          2);
      const __m128i hi = _mm_srai_epi16(
          _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h0 + 8)), b0),
                                      _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h1 + 8)), b1)),
                        two),
          2);
      const __m128i px = _mm_packus_epi16(lo, hi);
      if (n == 4 && j + 1 < dstHeight_) {
        // 4-byte stores: the spare byte lands on pixel j + 1, written by the next step.
        const uint32_t q0 = static_cast<uint32_t>(_mm_cvtsi128_si32(px));
        const uint32_t q1 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(px, 3)));
        const uint32_t q2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(px, 6)));
        const uint32_t q3 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(px, 9)));
        std::memcpy(rows[0] + at, &q0, 4);
        std::memcpy(rows[1] + at, &q1, 4);
        std::memcpy(rows[2] + at, &q2, 4);
        std::memcpy(rows[3] + at, &q3, 4);
        continue;
      }
      alignas(16) uint8_t bytes[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes), px);
#else
      uint8_t bytes[12];
      const int b0 = beta_[2 * j], b1 = beta_[2 * j + 1];
      for (int e = 0; e < 12; ++e) {
        const int s = (((h0[e] * b0) >> 16) + ((h1[e] * b1) >> 16) + 2) >> 2;
        bytes[e] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
      }
#endif
      for (int p = 0; p < n; ++p) std::memcpy(rows[p] + at, bytes + 3 * p, 3);
    }
  }
}

void CutScaleRotate::runOpenCv(const uint8_t* src, size_t srcStride, uint8_t* dst) {
  scaled_.resize(static_cast<size_t>(dstWidth_) * dstHeight_ * 3);
  const cv::Mat in(srcHeight_, srcWidth_, CV_8UC3, const_cast<uint8_t*>(src), srcStride);
  cv::Mat scaled(dstHeight_, dstWidth_, CV_8UC3, scaled_.data());
  cv::resize(in, scaled, scaled.size(), 0, 0, cv::INTER_LINEAR);
  rotateRgb90CounterClockwise(scaled_.data(), dstWidth_, dstHeight_, static_cast<size_t>(dstWidth_) * 3, dst);
}

}  // namespace tarnel
