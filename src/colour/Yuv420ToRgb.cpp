// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A wider form of swscale's x86-64 conversion of 8-bit 4:2:0 pictures to packed RGB, byte for byte.
#include "colour/Yuv420ToRgb.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The target attributes and __builtin_cpu_supports below need GCC or Clang; with them the AVX2
// functions build without AVX2 being enabled for the whole file.
#define TARNEL_YUV_RGB_AVX2 1
#endif

namespace tarnel {
namespace {

// swscale's fixed-point terms for limited-range BT.601 (its default
// coefficients 104597, 132201, 25675, 53279 in 1/65536, luma scaled by
// 255/219, each times 8192 and rounded to 16 bits).
constexpr int kLumaOffset = 128;  // 16 << 3
// Samples enter times 8 and these factors are times 8192, together 65536, which mulhi's shift
// takes out again. Each factor must fit a signed 16-bit lane.
constexpr int kLuma = 9539;
constexpr int kChromaOffset = 1024;  // 128 << 3
constexpr int kBlueU = 16525;
constexpr int kRedV = 13075;
constexpr int kGreenU = -3209;
constexpr int kGreenV = -6660;

// Stands in for the saturating 16-bit adds and subtracts of rowAvx2, so both paths clamp at the
// same points.
inline int saturate16(int v) { return std::min(32767, std::max(-32768, v)); }
inline uint8_t saturate8(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }
// The shift rounds towards minus infinity, as _mm256_mulhi_epi16 does: a product of -1 gives -1,
// not 0.
inline int mulhi(int a, int b) { return (a * b) >> 16; }

#ifdef TARNEL_YUV_RGB_AVX2

// Byte j of the 16-byte part k of 16 packed pixels takes channel (16k + j) % 3
// of pixel (16k + j) / 3: the shuffle of each channel's bytes into part k.
struct InterleaveMasks {
  // part() reads these with aligned loads, so the 32-byte alignment is required.
  alignas(32) uint8_t m[3][3][32];  // [part][channel][byte], both lanes alike
  InterleaveMasks() {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 32; ++j) {
          const int n = 16 * k + j % 16;
          // For k = 1, j = 0, n is 16: channel 1 (green) of pixel 5. An index of 0x80 makes the
          // shuffle write zero, so the three channels can be ORed together.
          m[k][c][j] = n % 3 == c ? static_cast<uint8_t>(n / 3) : 0x80;
        }
  }
};

// Two 16-bit lanes of even and odd pixels, saturated to bytes, as the bytes of 32 pixels in order.
__attribute__((target("avx2"))) inline __m256i pixelBytes(__m256i even, __m256i odd) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(255);
  // Clamping comes before the merge: a lane above 255 or below zero would spill into its
  // neighbour's byte.
  even = _mm256_min_epi16(_mm256_max_epi16(even, zero), top);
  odd = _mm256_min_epi16(_mm256_max_epi16(odd, zero), top);
  return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

// The byte shuffle stays within each 128-bit lane, so the result holds part k of pixels 0-15 and,
// separately, part k of pixels 16-31.
__attribute__((target("avx2"))) inline __m256i part(const InterleaveMasks& im, int k, __m256i r, __m256i g,
                                                    __m256i b) {
  const __m256i mr = _mm256_load_si256(reinterpret_cast<const __m256i*>(im.m[k][0]));
  const __m256i mg = _mm256_load_si256(reinterpret_cast<const __m256i*>(im.m[k][1]));
  const __m256i mb = _mm256_load_si256(reinterpret_cast<const __m256i*>(im.m[k][2]));
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, mr), _mm256_shuffle_epi8(g, mg)),
                         _mm256_shuffle_epi8(b, mb));
}

// One row, 32 pixels a step; the last width % 32 pixels one at a time.
__attribute__((target("avx2"))) void rowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                             uint8_t* dst) {
  static const InterleaveMasks im;
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i lumaOffset = _mm256_set1_epi16(kLumaOffset), luma = _mm256_set1_epi16(kLuma);
  const __m256i chromaOffset = _mm256_set1_epi16(kChromaOffset);
  const __m256i blueU = _mm256_set1_epi16(kBlueU), redV = _mm256_set1_epi16(kRedV);
  const __m256i greenU = _mm256_set1_epi16(kGreenU), greenV = _mm256_set1_epi16(kGreenV);
  int x = 0;
  // A step reads 32 luma and 16 chroma samples and writes 96 bytes, so the loop stays within the
  // row.
  for (; x + 32 <= width; x += 32) {
    const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    __m256i uu = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)));
    __m256i vv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
    uu = _mm256_subs_epi16(_mm256_slli_epi16(uu, 3), chromaOffset);
    vv = _mm256_subs_epi16(_mm256_slli_epi16(vv, 3), chromaOffset);
    // Lane i of ye and yo holds pixels 2i and 2i + 1, which share chroma sample i, so the chroma
    // lanes serve both without being duplicated.
    __m256i ye = _mm256_and_si256(yy, lowBytes), yo = _mm256_srli_epi16(yy, 8);
    // Y = 16 gives 0 and Y = 235 gives (1752 * 9539) >> 16 = 255; darker samples go negative and
    // are clamped only after chroma is added.
    ye = _mm256_mulhi_epi16(_mm256_subs_epi16(_mm256_slli_epi16(ye, 3), lumaOffset), luma);
    yo = _mm256_mulhi_epi16(_mm256_subs_epi16(_mm256_slli_epi16(yo, 3), lumaOffset), luma);
    const __m256i bu = _mm256_mulhi_epi16(uu, blueU), rv = _mm256_mulhi_epi16(vv, redV);
    const __m256i guv = _mm256_adds_epi16(_mm256_mulhi_epi16(uu, greenU), _mm256_mulhi_epi16(vv, greenV));
    const __m256i r = pixelBytes(_mm256_adds_epi16(ye, rv), _mm256_adds_epi16(yo, rv));
    const __m256i g = pixelBytes(_mm256_adds_epi16(ye, guv), _mm256_adds_epi16(yo, guv));
    const __m256i b = pixelBytes(_mm256_adds_epi16(ye, bu), _mm256_adds_epi16(yo, bu));
    // Parts 0, 1, 2 of pixels 0-15 in the low lanes, of pixels 16-31 in the high lanes.
    const __m256i p0 = part(im, 0, r, g, b), p1 = part(im, 1, r, g, b), p2 = part(im, 2, r, g, b);
    auto* out = reinterpret_cast<__m256i*>(dst + static_cast<size_t>(x) * 3u);
    // The three stores put the lanes in pixel order: parts 0 and 1 of the first 16 pixels, then
    // part 2 with part 0 of the next 16, then their parts 1 and 2.
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p0, 0x30));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p1, p2, 0x31));
  }
  // x is a multiple of 32 here, so the rest starts on a whole chroma pair. A width of 360 leaves 8
  // pixels after 352.
  if (x < width) {
    Yuv420ToRgb::convertRowPortable(y + x, u + x / 2, v + x / 2, width - x,
                                    dst + static_cast<size_t>(x) * 3u);
  }
}

// A picture holding every pair of chroma samples, each block's four luma
// samples apart, converted here and by swscale.
bool matchesSwscale() {
  constexpr int kWidth = 512, kHeight = 1024, kChromaWidth = kWidth / 2;
  std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kHeight),
      u(static_cast<size_t>(kChromaWidth) * kHeight / 2), v(u.size());
  // The luma takes every value from 0 to 255; the first block holds 0, 1, 58 and 59.
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c)
      y[static_cast<size_t>(r) * kWidth + c] =
          static_cast<uint8_t>((r % 4) * 2 + c % 2 + 8 * ((c / 2 + r * 7) % 32));
  for (int r = 0; r < kHeight / 2; ++r)
    for (int c = 0; c < kChromaWidth; ++c) {
      u[static_cast<size_t>(r) * kChromaWidth + c] = static_cast<uint8_t>(c);
      // U runs through 0-255 along a row and each V fills two chroma rows, so each of the 65,536
      // pairs occurs twice.
      v[static_cast<size_t>(r) * kChromaWidth + c] = static_cast<uint8_t>(r / 2);
    }
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 3u;
  // The 64 spare bytes lie outside the comparison, so whatever swscale stores there does not
  // count.
  std::vector<uint8_t> theirs(bytes + 64), ours(bytes);
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  // Without a reference to compare with, the answer is no.
  if (sws == nullptr) return false;
  const uint8_t* const src[4] = {y.data(), u.data(), v.data(), nullptr};
  const int srcStride[4] = {kWidth, kChromaWidth, kChromaWidth, 0};
  uint8_t* const dst[4] = {theirs.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {kWidth * 3, 0, 0, 0};
  sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
  sws_freeContext(sws);
  Yuv420ToRgb::convert(y.data(), kWidth, u.data(), kChromaWidth, v.data(), kChromaWidth, kWidth, kHeight,
                       ours.data(), kWidth * 3u);
  return std::memcmp(ours.data(), theirs.data(), bytes) == 0;
}

#endif

}  // namespace

void Yuv420ToRgb::convertRowPortable(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                     uint8_t* dst) {
  for (int x = 0; x < width; ++x) {
    // Worked example: Y 81, U 90, V 240 gives cu = -304, cv = 896 and l = 75. Red is 75 + 178 =
    // 253; green is 75 + (14 - 92) = -3 and blue 75 - 77 = -2, both clamped to 0.
    const int cu = saturate16((u[x / 2] << 3) - kChromaOffset),
              cv = saturate16((v[x / 2] << 3) - kChromaOffset);
    const int l = mulhi(saturate16((y[x] << 3) - kLumaOffset), kLuma);
    dst[3 * x] = saturate8(saturate16(l + mulhi(cv, kRedV)));
    dst[3 * x + 1] = saturate8(saturate16(l + saturate16(mulhi(cu, kGreenU) + mulhi(cv, kGreenV))));
    dst[3 * x + 2] = saturate8(saturate16(l + mulhi(cu, kBlueU)));
  }
}

// Rows r and r + 1 share chroma for even r, so a caller converting part of a picture must start on
// an even row.
void Yuv420ToRgb::convert(const uint8_t* y, size_t yStride, const uint8_t* u, size_t uStride,
                          const uint8_t* v, size_t vStride, int width, int rows, uint8_t* dst,
                          size_t dstStride) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* yr = y + static_cast<size_t>(r) * yStride;
    const uint8_t* ur = u + static_cast<size_t>(r / 2) * uStride;
    const uint8_t* vr = v + static_cast<size_t>(r / 2) * vStride;
    uint8_t* out = dst + static_cast<size_t>(r) * dstStride;
#ifdef TARNEL_YUV_RGB_AVX2
    // The processor is not tested here; calling this without AVX2 would execute an illegal
    // instruction.
    rowAvx2(yr, ur, vr, width, out);
#else
    convertRowPortable(yr, ur, vr, width, out);
#endif
  }
}

bool Yuv420ToRgb::available() {
#ifdef TARNEL_YUV_RGB_AVX2
  // The processor test must come first, because matchesSwscale itself runs the AVX2 rows. The
  // static keeps the result, and concurrent first callers wait for it.
  static const bool ok = __builtin_cpu_supports("avx2") && matchesSwscale();
  return ok;
#else
  return false;
#endif
}

}  // namespace tarnel
