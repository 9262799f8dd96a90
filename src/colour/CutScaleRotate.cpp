// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Bilinear scale of a packed-RGB picture fused with the 90-degree counter-clockwise turn.
#include "colour/CutScaleRotate.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define TARNEL_SCALE_NEON 1
#define TARNEL_NEON_TARGET
#elif defined(__arm__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
// 32-bit ARM built for a baseline without NEON (Debian's armhf: VFPv3-D16):
// the NEON loops alone are compiled for it and taken where the processor has it.
#include <arm_neon.h>
#include <sys/auxv.h>
#define TARNEL_SCALE_NEON 1
#define TARNEL_SCALE_NEON_HWCAP 1
#define TARNEL_NEON_TARGET __attribute__((target("fpu=neon")))
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_AVX2_DISPATCH 1
#endif

#include "colour/ColourProcessor.h"
#include "platform/Log.h"

namespace tarnel {
namespace {

constexpr int kCoefBits = 11;  // OpenCV's INTER_RESIZE_COEF_BITS
constexpr float kCoefScale = 1 << kCoefBits;

int16_t weight(float w) { return cv::saturate_cast<int16_t>(w * kCoefScale); }

#if defined(TARNEL_AVX2_DISPATCH)
// The periodic vertical pass for one column with 256-bit registers: the 16
// lanes of a step are elements 9q - 3 .. 9q + 12 (one load) and 9q .. 9q + 15
// (another), the same arithmetic as the SSE2 loop in verticalPass; the pack
// leaves lanes 0-7 and 8-15 in the two halves, joined by one permute.
__attribute__((target("avx2"))) void verticalColumnAvx2(const int16_t* column, uint8_t* out, int steps,
                                                        const int16_t* w0, const int16_t* w1) {
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w0));
  const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w1));
  const __m256i two = _mm256_set1_epi16(2);
  for (int q = 0; q < steps; ++q) {
    const int16_t* h = column + 9 * q - 3;
    const __m256i v = _mm256_srai_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(
                _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h)), b0),
                _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 3)), b1)),
            two),
        2);
    const __m128i px = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
    uint8_t* o = out + 12 * q;
    if (q + 1 < steps) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), px);  // bytes 12..15 are rewritten next step
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), px);
      const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(px, 8)));
      std::memcpy(o + 8, &tail, 4);
    }
  }
}

// The window groups of the horizontal pass (see horizontalPass), two groups a
// 256-bit step: each byte pair (pixel, next pixel) of a channel times its two
// weights, summed, by one multiply-add on unsigned bytes and signed byte
// weights. Exact as the 16-bit products when every weight is at most 127:
// the sum is then at most 255 * 128. `weights` holds per group 16 byte pairs
// (lane e: a, b of lane e; lanes 0-7, then 8-15); `at0` the byte offset of
// each group's window in a row, `col` its four column pointers.
__attribute__((target("avx2"))) void horizontalWindowsAvx2(const uint8_t* src, size_t srcStride, int rows,
                                                           int groups, const int8_t (*weights)[32],
                                                           const int* at0, int16_t* const (*col)[4]) {
  auto store = [](int16_t* at, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v); };
  int q = 0;
  for (; q + 2 <= groups; q += 2) {
    const __m256i wLo = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[q]))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[q + 1])), 1);
    const __m256i wHi = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[q] + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[q + 1] + 16)), 1);
    // In locals, not read through `col` and `at0` in the loop: the stores may
    // alias anything, which would make the compiler fetch them again each row.
    int16_t* const a0 = col[q][0];
    int16_t* const a1 = col[q][1];
    int16_t* const a2 = col[q][2];
    int16_t* const a3 = col[q][3];
    int16_t* const d0 = col[q + 1][0];
    int16_t* const d1 = col[q + 1][1];
    int16_t* const d2 = col[q + 1][2];
    int16_t* const d3 = col[q + 1][3];
    const uint8_t* rowA = src + at0[q];
    const uint8_t* rowB = src + at0[q + 1];
    for (int v = 0; v < rows; ++v, rowA += srcStride, rowB += srcStride) {
      const size_t at = static_cast<size_t>(v) * 3;
      const __m256i w = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowB)), 1);
      const __m256i b = _mm256_srli_si256(w, 3);
      const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(w, b), wLo);
      const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(w, b), wHi);
      const __m256i s1 = _mm256_srli_si256(lo, 6);
      const __m256i s2 = _mm256_or_si256(_mm256_srli_si256(lo, 12), _mm256_slli_si256(hi, 4));
      const __m256i s3 = _mm256_srli_si256(hi, 2);
      store(a0 + at, _mm256_castsi256_si128(lo));
      store(a1 + at, _mm256_castsi256_si128(s1));
      store(a2 + at, _mm256_castsi256_si128(s2));
      store(a3 + at, _mm256_castsi256_si128(s3));
      store(d0 + at, _mm256_extracti128_si256(lo, 1));
      store(d1 + at, _mm256_extracti128_si256(s1, 1));
      store(d2 + at, _mm256_extracti128_si256(s2, 1));
      store(d3 + at, _mm256_extracti128_si256(s3, 1));
    }
  }
  for (; q < groups; ++q) {
    const __m128i wLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[q]));
    const __m128i wHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights[q] + 16));
    int16_t* const* c = col[q];
    const uint8_t* row = src;
    for (int v = 0; v < rows; ++v, row += srcStride) {
      const size_t at = static_cast<size_t>(v) * 3;
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at0[q]));
      const __m128i b = _mm_srli_si128(w, 3);
      const __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(w, b), wLo);
      const __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(w, b), wHi);
      store(c[0] + at, lo);
      store(c[1] + at, _mm_srli_si128(lo, 6));
      store(c[2] + at, _mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4)));
      store(c[3] + at, _mm_srli_si128(hi, 2));
    }
  }
}
#endif

#if defined(TARNEL_SCALE_NEON)
// _mm_mulhi_epi16: the high halves of the eight 32-bit products.
TARNEL_NEON_TARGET inline int16x8_t mulhiNeon(int16x8_t a, int16x8_t b) {
  return vcombine_s16(vshrn_n_s32(vmull_s16(vget_low_s16(a), vget_low_s16(b)), 16),
                      vshrn_n_s32(vmull_s16(vget_high_s16(a), vget_high_s16(b)), 16));
}

// The periodic vertical pass for one column, the arithmetic of the SSE2 loop
// in verticalPass (16-bit sums, unsigned saturation to bytes).
TARNEL_NEON_TARGET void verticalColumnNeon(const int16_t* column, uint8_t* out, int steps, const int16_t* w0,
                                           const int16_t* w1) {
  const int16x8_t b0lo = vld1q_s16(w0), b0hi = vld1q_s16(w0 + 8);
  const int16x8_t b1lo = vld1q_s16(w1), b1hi = vld1q_s16(w1 + 8);
  const int16x8_t two = vdupq_n_s16(2);
  for (int q = 0; q < steps; ++q) {
    const int16_t* h = column + 9 * q - 3;
    const int16x8_t lo = vshrq_n_s16(
        vaddq_s16(vaddq_s16(mulhiNeon(vld1q_s16(h), b0lo), mulhiNeon(vld1q_s16(h + 3), b1lo)), two), 2);
    const int16x8_t hi = vshrq_n_s16(
        vaddq_s16(vaddq_s16(mulhiNeon(vld1q_s16(h + 8), b0hi), mulhiNeon(vld1q_s16(h + 11), b1hi)), two), 2);
    const uint8x16_t px = vcombine_u8(vqmovun_s16(lo), vqmovun_s16(hi));
    uint8_t* o = out + 12 * q;
    if (q + 1 < steps) {
      vst1q_u8(o, px);  // bytes 12..15 are rewritten next step
    } else {
      vst1_u8(o, vget_low_u8(px));
      const uint32_t tail = vget_lane_u32(vreinterpret_u32_u8(vget_high_u8(px)), 0);
      std::memcpy(o + 8, &tail, 4);
    }
  }
}

TARNEL_NEON_TARGET inline int16x8_t widen(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }

// The window groups of the horizontal pass, the arithmetic of its SSE2 loop
// (16-bit products and sums). `weights[q]` holds group q's 16 lanes of the
// first and of the second weight, `at0[q]` the byte offset of its window in
// a row, `col[q]` its four column pointers; at most 4 groups.
TARNEL_NEON_TARGET void horizontalWindowsNeon(const uint8_t* src, size_t srcStride, int rows, int groups,
                                              const int16_t* const (*weights)[2], const int* at0,
                                              int16_t* const (*col)[4]) {
  int16x8_t waLo[4], waHi[4], wbLo[4], wbHi[4];
  for (int q = 0; q < groups; ++q) {
    waLo[q] = vld1q_s16(weights[q][0]);
    waHi[q] = vld1q_s16(weights[q][0] + 8);
    wbLo[q] = vld1q_s16(weights[q][1]);
    wbHi[q] = vld1q_s16(weights[q][1] + 8);
  }
  const uint8x16_t zero = vdupq_n_u8(0);
  const uint8_t* row = src;
  for (int v = 0; v < rows; ++v, row += srcStride) {
    const size_t at = static_cast<size_t>(v) * 3;
    for (int q = 0; q < groups; ++q) {
      const uint8x16_t w = vld1q_u8(row + at0[q]);
      const uint8x16_t b = vextq_u8(w, zero, 3);
      const int16x8_t lo =
          vaddq_s16(vmulq_s16(widen(vget_low_u8(w)), waLo[q]), vmulq_s16(widen(vget_low_u8(b)), wbLo[q]));
      const int16x8_t hi =
          vaddq_s16(vmulq_s16(widen(vget_high_u8(w)), waHi[q]), vmulq_s16(widen(vget_high_u8(b)), wbHi[q]));
      // Lanes 0-2, 3-5, 6-8, 9-11 go to the four columns; each 4-lane store
      // spills one lane onto the next row's place, written next.
      vst1_s16(col[q][0] + at, vget_low_s16(lo));
      vst1_s16(col[q][1] + at, vget_low_s16(vextq_s16(lo, lo, 3)));
      vst1_s16(col[q][2] + at, vget_low_s16(vextq_s16(lo, hi, 6)));
      vst1_s16(col[q][3] + at, vget_low_s16(vextq_s16(hi, hi, 1)));
    }
  }
}
#endif

}  // namespace

CutScaleRotate::CutScaleRotate(int srcWidth, int srcHeight, int dstWidth, int dstHeight, bool allowAvx2,
                               int helpers, bool allowVector)
    : CutScaleRotate(pickLoops(allowVector), srcWidth, srcHeight, dstWidth, dstHeight, allowAvx2, helpers) {}

CutScaleRotate::CutScaleRotate(Loops loops, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                               bool allowAvx2, int helpers)
    : srcWidth_(srcWidth), srcHeight_(srcHeight), dstWidth_(dstWidth), dstHeight_(dstHeight), loops_(loops) {
  initWeights();
  if (!initFusedLayout(allowAvx2)) return;
  fused_ = fusedMatchesOpenCv();
  if (fused_) startHelpers(helpers);
}

void CutScaleRotate::initWeights() {
  // Weights exactly as cv::resize derives them: centre-aligned sample points;
  // columns clamp both position and weight at the edges, rows clip only the row
  // read and keep the weights.
  const int srcWidth = srcWidth_, srcHeight = srcHeight_, dstWidth = dstWidth_, dstHeight = dstHeight_;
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
}

bool CutScaleRotate::initFusedLayout(bool allowAvx2) {
  const int srcWidth = srcWidth_, srcHeight = srcHeight_, dstWidth = dstWidth_, dstHeight = dstHeight_;
  auto clip = [&](int y) { return y < 0 ? 0 : (y >= srcHeight ? srcHeight - 1 : y); };
  // (p0 * a0 + p1 * a1) >> 4 is exact in 16 bits when both weights are
  // multiples of 16 summing to at most 2048 (as for the 3:4 scale).
  bool sixteenBit = srcWidth > 0 && srcHeight > 0 && dstWidth > 0 && dstHeight > 0;
  for (int dx = 0; sixteenBit && dx < dstWidth; ++dx) {
    const int a0 = alpha_[2 * dx], a1 = alpha_[2 * dx + 1];
    sixteenBit = a0 >= 0 && a1 >= 0 && a0 % 16 == 0 && a1 % 16 == 0 && a0 + a1 <= 2048;
  }
  if (!sixteenBit) {
    LOGW("colour scale: %dx%d to %dx%d has no fused form; using cv::resize", srcWidth, srcHeight, dstWidth,
         dstHeight);
    return false;
  }
  // The scaled columns of one batch, each padded by one pixel at both ends
  // (rows -1 and srcHeight read the clipped rows) and 8 spare lanes.
  columnStride_ = static_cast<size_t>(srcHeight + 2) * 3 + 8;
  columns_.assign(1, std::vector<int16_t>(columnStride_ * kBatchColumns, 0));
  batches_ = (dstWidth + kBatchColumns - 1) / kBatchColumns;

  // The vertical pass runs 4 output pixels a step when they read source rows
  // 3q - 1 + p and 3q + p (clipped) with weights depending on p only (3:4 scale).
  periodic_ = srcHeight * 4 == dstHeight * 3;
  for (int p = 0; periodic_ && p < 4; ++p) {
    const int row = 4 + p < dstHeight ? 4 + p : p;
    phaseBeta_[2 * p] = beta_[2 * row];
    phaseBeta_[2 * p + 1] = beta_[2 * row + 1];
  }
  for (int dy = 0; periodic_ && dy < dstHeight; ++dy) {
    const int q = dy / 4, p = dy % 4;
    periodic_ = yrow_[2 * dy] == clip(3 * q - 1 + p) && yrow_[2 * dy + 1] == clip(3 * q + p) &&
                beta_[2 * dy] == phaseBeta_[2 * p] && beta_[2 * dy + 1] == phaseBeta_[2 * p + 1];
  }
  for (int e = 0; e < 12; ++e) {  // lanes of one step: 4 pixels x 3 channels, 4 spare lanes 0
    stepBeta0_[e] = phaseBeta_[2 * (e / 3)];
    stepBeta1_[e] = phaseBeta_[2 * (e / 3) + 1];
  }
#if defined(TARNEL_AVX2_DISPATCH)
  avx2_ = allowAvx2 && loops_ == Loops::Sse2 && periodic_ && __builtin_cpu_supports("avx2");
  horizontalAvx2_ = allowAvx2 && loops_ == Loops::Sse2 && __builtin_cpu_supports("avx2");
#else
  (void)allowAvx2;
#endif
  return true;
}

bool CutScaleRotate::fusedMatchesOpenCv() {
  const int srcWidth = srcWidth_, srcHeight = srcHeight_, dstWidth = dstWidth_, dstHeight = dstHeight_;
  // Probe: a fixed pseudo-random picture through both paths.
  cv::Mat probe(srcHeight, srcWidth, CV_8UC3);
  cv::RNG rng(0x7A3E1C);
  rng.fill(probe, cv::RNG::UNIFORM, 0, 256);
  std::vector<uint8_t> fusedOut(static_cast<size_t>(dstWidth) * dstHeight * 3);
  std::vector<uint8_t> openCvOut(fusedOut.size());
  runFused(probe.data, probe.step, fusedOut.data());
  runOpenCv(probe.data, probe.step, openCvOut.data());
  if (fusedOut != openCvOut) {
    LOGW("colour scale: this OpenCV computes bilinear scaling otherwise; using cv::resize");
    return false;
  }
  return true;
}

void CutScaleRotate::startHelpers(int helpers) {
  // Helpers only for the fused form, never more than there are batches to share.
  // Their scratch is all in place before the first one starts.
  const int wanted = std::min(std::max(helpers, 0), batches_ - 1);
  columns_.resize(1 + static_cast<size_t>(std::max(wanted, 0)),
                  std::vector<int16_t>(columnStride_ * kBatchColumns, 0));
  for (int i = 1; i <= wanted; ++i) {
    try {
      helpers_.emplace_back(&CutScaleRotate::helperLoop, this, columns_[i].data());
    } catch (const std::exception& e) {
      // No thread to be had: the calling thread and the helpers started do it all.
      LOGW("colour scale: helper thread not started (%s)", e.what());
      break;
    }
  }
}

CutScaleRotate::~CutScaleRotate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : helpers_) t.join();
}

void CutScaleRotate::run(const uint8_t* src, size_t srcStride, uint8_t* dst) {
  if (fused_) {
    runFused(src, srcStride, dst);
  } else {
    runOpenCv(src, srcStride, dst);
  }
}

void CutScaleRotate::helperLoop(int16_t* columns) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (!open_) continue;  // woke after the caller had taken the last batch
    ++active_;
    const uint8_t* src = jobSrc_;
    const size_t stride = jobStride_;
    uint8_t* dst = jobDst_;
    lock.unlock();
    runBatches(src, stride, dst, columns);
    lock.lock();
    // The caller reads the output only after seeing active_ at 0 under the same mutex.
    if (--active_ == 0) done_.notify_one();
  }
}

bool CutScaleRotate::chooseHelpers() {
  if (helpers_.empty()) return false;
  if (!choosing_) return true;
  ++runs_;
  // Each way measured first (its first run only warms it up: threads, caches).
  if (parallelRuns_ < 2) return true;
  if (serialRuns_ < 2) return false;
  const bool helpersFaster = parallelTime_ < serialTime_;
  // Now and then the other way, so that a change of load is noticed.
  return runs_ % kProbeEvery == 0 ? !helpersFaster : helpersFaster;
}

void CutScaleRotate::runFused(const uint8_t* src, size_t srcStride, uint8_t* dst) {
  const bool withHelpers = chooseHelpers();
  const auto start = std::chrono::steady_clock::now();
  if (!withHelpers) {
    nextBatch_.store(0, std::memory_order_relaxed);
    runBatches(src, srcStride, dst, columns_[0].data());
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobSrc_ = src;
      jobStride_ = srcStride;
      jobDst_ = dst;
      nextBatch_.store(0, std::memory_order_relaxed);
      open_ = true;
      ++generation_;
    }
    wake_.notify_all();
    runBatches(src, srcStride, dst, columns_[0].data());
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    done_.wait(lock, [&] { return active_ == 0; });
  }
  if (helpers_.empty()) return;
  // Running averages (1/4 weight for the newest run) of both ways: on a busy
  // machine helpers are put off their cores while holding a batch and keep
  // the calling thread waiting; then it does the pictures alone.
  const double took =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  double& average = withHelpers ? parallelTime_ : serialTime_;
  int& measured = withHelpers ? parallelRuns_ : serialRuns_;
  if (++measured == 2) {
    average = took;
  } else if (measured > 2) {
    average += (took - average) * 0.25;
    measured = 3;  // no overflow
  }
}

// Batches from the last scaled columns to the first, and within a batch its
// columns from the last to the first: the output rows are then written in
// order of address, one stream from the frame's first byte to its last, which
// the processor's prefetch follows (the frame's lines are cold: the buffer was
// last read on another core).
void CutScaleRotate::runBatches(const uint8_t* src, size_t srcStride, uint8_t* dst, int16_t* columns) {
  for (int b = nextBatch_.fetch_add(1, std::memory_order_relaxed); b < batches_;
       b = nextBatch_.fetch_add(1, std::memory_order_relaxed)) {
    runBatch(src, srcStride, dst, (batches_ - 1 - b) * kBatchColumns, columns);
  }
}

void CutScaleRotate::runBatch(const uint8_t* src, size_t srcStride, uint8_t* dst, int c0, int16_t* columns) {
  const size_t dstStride = static_cast<size_t>(dstHeight_) * 3;
  const int elements = srcHeight_ * 3;
  const int n = std::min(kBatchColumns, dstWidth_ - c0);  // scaled columns in this batch
  horizontalPass(src, srcStride, c0, n, columns);
  for (int p = 0; p < n; ++p) {
    int16_t* column = columns + p * columnStride_;
    for (int k = 0; k < 3; ++k) {
      column[k] = column[3 + k];                        // row -1 reads row 0
      column[3 + elements + k] = column[elements + k];  // row srcHeight reads its last row
    }
  }
  // Scaled column c is output row dstWidth - 1 - c.
  auto outRow = [&](int p) { return dst + static_cast<size_t>(dstWidth_ - 1 - (c0 + p)) * dstStride; };
  int p = n - 1;
#if defined(TARNEL_AVX2_DISPATCH)
  if (avx2_ && periodic_) {
    for (; p >= 0; --p) {
      verticalColumnAvx2(columns + p * columnStride_ + 3, outRow(p), dstHeight_ / 4, stepBeta0_, stepBeta1_);
    }
  }
#endif
#if defined(TARNEL_SCALE_NEON)
  if (loops_ == Loops::Neon && periodic_) {
    for (; p >= 0; --p) {
      verticalColumnNeon(columns + p * columnStride_ + 3, outRow(p), dstHeight_ / 4, stepBeta0_, stepBeta1_);
    }
  }
#endif
  for (; p >= 0; --p) verticalPass(columns + p * columnStride_ + 3, outRow(p));
}

// Scaled columns c0 .. c0 + n - 1 into `columns` (from element 3 on): (p0 * a0 + p1 * a1) >> 4,
// computed as p0 * (a0 >> 4) + p1 * (a1 >> 4), exact in 16 bits. The batch's groups of 4
// columns are done together row by row, so that each source row's cache line is fetched once.
// Only the groups at the picture's edges (clamped positions, or a window that would read past
// the row) go element by element; all others take one 16-byte window per row.
// Kept in one piece: the SSE2 window loop, its AVX2 form and the element-by-element loop
// share the batch's group set-up (weights, bases, column pointers) and split the groups
// between them; apart, each would take all of it as arguments.
void CutScaleRotate::horizontalPass(const uint8_t* src, size_t srcStride, int c0, int n,
                                    int16_t* columns) const {
  const int groups = (n + 3) / 4;
  int16_t wa[kBatchGroups][16] = {},
          wb[kBatchGroups][16] = {};  // lane e = 3 p + k: column 4 g + p, channel k
  int base[kBatchGroups] = {};
  bool window[kBatchGroups] = {};
  int windowGroups = 0;
  for (int g = 0; g < groups; ++g) {
    const int first = c0 + 4 * g;
    const int m = std::min(4, c0 + n - first);
    for (int e = 0; e < 3 * m; ++e) {
      wa[g][e] = static_cast<int16_t>(alpha_[2 * (first + e / 3)] >> 4);
      wb[g][e] = static_cast<int16_t>(alpha_[2 * (first + e / 3) + 1] >> 4);
    }
    // The common case: the group reads source pixels base .. base + 4 in the order of its
    // columns, so its 12 lanes take bytes 0..11 and 3..14 of one 16-byte window per row.
    base[g] = xofs_[first];
    bool w = m == 4 && base[g] * 3 + 16 <= srcWidth_ * 3;
    for (int p = 0; w && p < 4; ++p) {
      w = xofs_[first + p] == base[g] + p && (xofs1_[first + p] == base[g] + p + 1 || wb[g][3 * p] == 0);
    }
    window[g] = w && loops_ != Loops::Portable;
    if (window[g]) ++windowGroups;
  }
#if defined(__SSE2__)
  if (windowGroups > 0) {
    // The window groups in order, packed at the front.
    const __m128i zero = _mm_setzero_si128();
    __m128i waLo[kBatchGroups], waHi[kBatchGroups], wbLo[kBatchGroups], wbHi[kBatchGroups];
    int16_t* col[kBatchGroups][4];
    int at0[kBatchGroups];
    int k = 0;
    for (int g = 0; g < groups; ++g) {
      if (!window[g]) continue;
      waLo[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wa[g]));
      waHi[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wa[g] + 8));
      wbLo[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb[g]));
      wbHi[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wb[g] + 8));
      for (int p = 0; p < 4; ++p) col[k][p] = columns + (4 * g + p) * columnStride_ + 3;
      at0[k] = base[g] * 3;
      ++k;
    }
#if defined(TARNEL_AVX2_DISPATCH)
    if (horizontalAvx2_) {
      // The byte weights fit when none of the window groups has a weight of 128 (2048 >> 4).
      int8_t weights[kBatchGroups][32];
      bool fit = true;
      for (int g = 0, q = 0; g < groups; ++g) {
        if (!window[g]) continue;
        for (int e = 0; e < 16; ++e) {
          fit = fit && wa[g][e] <= 127 && wb[g][e] <= 127;
          weights[q][2 * e] = static_cast<int8_t>(wa[g][e] <= 127 ? wa[g][e] : 0);
          weights[q][2 * e + 1] = static_cast<int8_t>(wb[g][e] <= 127 ? wb[g][e] : 0);
        }
        ++q;
      }
      if (fit) {
        horizontalWindowsAvx2(src, srcStride, srcHeight_, windowGroups, weights, at0, col);
        windowGroups = 0;  // done
      }
    }
#endif
    const uint8_t* row = src;
    for (int v = 0; windowGroups > 0 && v < srcHeight_; ++v, row += srcStride) {
      const size_t at = static_cast<size_t>(v) * 3;
      for (int q = 0; q < windowGroups; ++q) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at0[q]));
        const __m128i b = _mm_srli_si128(w, 3);
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(w, zero), waLo[q]),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wbLo[q]));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(w, zero), waHi[q]),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wbHi[q]));
        // Lanes 0-2, 3-5, 6-8, 9-11 go to the four columns; each 8-byte store
        // spills one lane onto the next row's place, written next.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(col[q][0] + at), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(col[q][1] + at), _mm_srli_si128(lo, 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(col[q][2] + at),
                         _mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(col[q][3] + at), _mm_srli_si128(hi, 2));
      }
    }
  }
#elif defined(TARNEL_SCALE_NEON)
  if (windowGroups > 0) {  // the window groups in order, packed at the front
    static_assert(kBatchGroups <= 4, "horizontalWindowsNeon keeps the weights of 4 groups");
    const int16_t* weights[kBatchGroups][2];
    int16_t* col[kBatchGroups][4];
    int at0[kBatchGroups];
    int k = 0;
    for (int g = 0; g < groups; ++g) {
      if (!window[g]) continue;
      weights[k][0] = wa[g];
      weights[k][1] = wb[g];
      for (int p = 0; p < 4; ++p) col[k][p] = columns + (4 * g + p) * columnStride_ + 3;
      at0[k] = base[g] * 3;
      ++k;
    }
    horizontalWindowsNeon(src, srcStride, srcHeight_, windowGroups, weights, at0, col);
  }
#endif
  for (int g = 0; g < groups; ++g) {
    if (window[g]) continue;
    const int first = c0 + 4 * g;
    const int m = std::min(4, c0 + n - first);
    int off0[12], off1[12];
    int16_t* dst[12];
    for (int e = 0; e < 3 * m; ++e) {
      const int c = first + e / 3, k = e % 3;
      off0[e] = xofs_[c] * 3 + k;
      off1[e] = xofs1_[c] * 3 + k;
      dst[e] = columns + (4 * g + e / 3) * columnStride_ + 3 + k;
    }
    for (int v = 0; v < srcHeight_; ++v) {
      const uint8_t* row = src + static_cast<size_t>(v) * srcStride;
      const size_t at = static_cast<size_t>(v) * 3;
      for (int e = 0; e < 3 * m; ++e) {
        dst[e][at] = static_cast<int16_t>(row[off0[e]] * wa[g][e] + row[off1[e]] * wb[g][e]);
      }
    }
  }
}

// One scaled column (column[-3 .. -1] and column[3 srcHeight ..] hold the clipped
// rows) into one output row: ((h0 * b0) >> 16) + ((h1 * b1) >> 16), rounded off by 2 bits.
void CutScaleRotate::verticalPass(const int16_t* column, uint8_t* out) const {
  int j = 0;
#if defined(__SSE2__)
  if (periodic_ && loops_ == Loops::Sse2) {
    // Step q makes output pixels 4q .. 4q + 3 from source rows 3q - 1 .. 3q + 3,
    // that is from elements 9q - 3 .. 9q + 11 of the column.
    const __m128i b0lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stepBeta0_));
    const __m128i b0hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stepBeta0_ + 8));
    const __m128i b1lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stepBeta1_));
    const __m128i b1hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stepBeta1_ + 8));
    const __m128i two = _mm_set1_epi16(2);
    const int steps = dstHeight_ / 4;
    for (int q = 0; q < steps; ++q) {
      const int16_t* h = column + 9 * q - 3;
      const __m128i lo = _mm_srai_epi16(
          _mm_add_epi16(
              _mm_add_epi16(_mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), b0lo),
                            _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 3)), b1lo)),
              two),
          2);
      const __m128i hi = _mm_srai_epi16(
          _mm_add_epi16(
              _mm_add_epi16(_mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 8)), b0hi),
                            _mm_mulhi_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 11)), b1hi)),
              two),
          2);
      const __m128i px = _mm_packus_epi16(lo, hi);
      uint8_t* o = out + 12 * q;
      if (q + 1 < steps) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), px);  // bytes 12..15 are rewritten next step
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), px);
        const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(px, 8)));
        std::memcpy(o + 8, &tail, 4);
      }
    }
    j = steps * 4;
  }
#endif
  for (; j < dstHeight_; ++j) {
    const int16_t* h0 = column + yrow_[2 * j] * 3;
    const int16_t* h1 = column + yrow_[2 * j + 1] * 3;
    const int b0 = beta_[2 * j], b1 = beta_[2 * j + 1];
    for (int k = 0; k < 3; ++k) {
      const int s = (((h0[k] * b0) >> 16) + ((h1[k] * b1) >> 16) + 2) >> 2;
      out[j * 3 + k] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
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

CutScaleRotate::Loops CutScaleRotate::pickLoops(bool allowVector) {
  if (!allowVector) return Loops::Portable;
#if defined(__SSE2__)
  return Loops::Sse2;
#elif defined(TARNEL_SCALE_NEON)
  static const bool neon = [] {
#if defined(TARNEL_SCALE_NEON_HWCAP)
    if ((getauxval(AT_HWCAP) & HWCAP_ARM_NEON) == 0) return false;
#endif
    if (neonAgrees()) return true;
    LOGE("Fn:%s the NEON colour scale disagrees with the plain loops; using the plain loops.", "pickLoops");
    return false;
  }();
  return neon ? Loops::Neon : Loops::Portable;
#else
  return Loops::Portable;
#endif
}

#if defined(TARNEL_SCALE_NEON)
// Runs the NEON loops once against the plain ones on a small 3:4 picture
// (window and edge groups, the periodic vertical pass, a narrow last batch),
// random and all 255 (the largest sums): loops that disagree never scale a frame.
bool CutScaleRotate::neonAgrees() {
  constexpr int kSrcWidth = 30, kSrcHeight = 27, kDstWidth = 40, kDstHeight = 36;
  constexpr size_t kStride = kSrcWidth * 3 + 7;
  CutScaleRotate neon(Loops::Neon, kSrcWidth, kSrcHeight, kDstWidth, kDstHeight, false, 0);
  CutScaleRotate plain(Loops::Portable, kSrcWidth, kSrcHeight, kDstWidth, kDstHeight, false, 0);
  if (neon.columns_.empty() || plain.columns_.empty()) return false;
  std::vector<uint8_t> picture(kStride * kSrcHeight);
  std::vector<uint8_t> got(static_cast<size_t>(kDstWidth) * kDstHeight * 3), want(got.size());
  uint32_t x = 0x6A09E667u;
  for (auto& v : picture) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) std::fill(picture.begin(), picture.end(), uint8_t(255));
    neon.runFused(picture.data(), kStride, got.data());
    plain.runFused(picture.data(), kStride, want.data());
    if (got != want) return false;
  }
  return true;
}
#endif

const char* CutScaleRotate::kernel() const {
  if (!fused_) return "opencv";
  switch (loops_) {
    case Loops::Sse2:
      return avx2_ || horizontalAvx2_ ? "avx2" : "sse2";
    case Loops::Neon:
      return "neon";
    case Loops::Portable:
      break;
  }
  return "portable";
}

}  // namespace tarnel
