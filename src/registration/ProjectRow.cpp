// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table projection of one depth row for the depth-onto-colour splat.
#include "registration/ProjectRow.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/Log.h"
#include "registration/TableProjection.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_PROJECT_AVX2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
// 32-bit ARM has no double lanes: there the plain loop does it all.
#include <arm_neon.h>
#define TARNEL_PROJECT_NEON 1
#endif

namespace tarnel {

namespace {

// landRowPortable for pixels [x0, count).
void landPixels(const uint16_t* depth, const double* table, const double* shift, int x0, int count,
                int colourCols, int colourRows, unsigned lo, unsigned span, LandedRow& out) {
  const TableProjection project(shift, colourCols, colourRows);
  const uint32_t spare = static_cast<uint32_t>(colourCols) * static_cast<uint32_t>(colourRows);
  for (int x = x0; x < count; ++x) {
    const unsigned d = depth[x];
    int X = -1, Y = -1;
    const bool lands = d - lo - 1u < span && project(table + 2 * x, static_cast<int>(d), X, Y);
    if (out.coords != nullptr) {
      out.coords[2 * x] = lands ? X : -1;
      out.coords[2 * x + 1] = lands ? Y : -1;
    }
    if (!lands || d == 65535) {  // 65535 never beats the unreached value the plain rule starts from
      out.cells[x] = spare + static_cast<uint32_t>(x & 7);
      out.values[x] = out.keyBits < 0 ? 0u : out.keyBase + static_cast<uint32_t>(x);
      continue;
    }
    out.cells[x] = static_cast<uint32_t>(Y) * static_cast<uint32_t>(colourCols) + static_cast<uint32_t>(X);
    out.minY = std::min(out.minY, Y);
    out.maxY = std::max(out.maxY, Y);
    const uint32_t offset = d - lo - 1u;
    out.values[x] =
        out.keyBits < 0 ? offset : offset << out.keyBits | (out.keyBase + static_cast<uint32_t>(x));
  }
}

}  // namespace

void landRowPortable(const uint16_t* depth, const double* table, const double* shift, int count,
                     int colourCols, int colourRows, unsigned lo, unsigned span, LandedRow& out) {
  out.minY = INT_MAX;
  out.maxY = INT_MIN;
  landPixels(depth, table, shift, 0, count, colourCols, colourRows, lo, span, out);
}

#ifdef TARNEL_PROJECT_AVX2
namespace {

// (X, Y) of pixels k and k + 1 truncated, as four 32-bit values: the double
// additions of TableProjection, column and row side by side as the table and
// the shifts are laid out (the shifts addressed without sign extension).
__attribute__((target("avx2"))) inline __m128i projectPair(const uint16_t* depth, const double* table,
                                                           const double* shift, int k) {
  const __m256d s = _mm256_set_m128d(_mm_loadu_pd(shift + size_t{2} * depth[k + 1]),
                                     _mm_loadu_pd(shift + size_t{2} * depth[k]));
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(table + 2 * k), s));
}

// Eight pixels a step: the double arithmetic four pixels at a time
// (projectPair), the landing test, cells, keys and positions on all eight in
// 256-bit registers. The landing test is made on the truncated values: a
// value truncates into [0, limit) exactly when it lies in (-1, limit), and
// NaN and values out of the 32-bit range convert to INT_MIN, which no
// unsigned limit admits. The cell is row * colourCols + column, in 32 bits.
// Eight pixels without a depth in range are not projected. kKeyed: keys in
// out.values, kCoords: landing positions in out.coords.
// Kept in one piece: the loop keeps its constants in registers, which a split
// would pass around.
template <bool kKeyed, bool kCoords>
__attribute__((target("avx2"))) void landRowAvx2(const uint16_t* depth, const double* table,
                                                 const double* shift, int count, int colourCols,
                                                 int colourRows, unsigned lo, unsigned span, LandedRow& out) {
  uint32_t* const cells = out.cells;
  uint32_t* const values = out.values;
  [[maybe_unused]] int32_t* const coords = out.coords;
  const __m256i bias = _mm256_set1_epi32(INT_MIN);  // unsigned comparison through signed
  const __m256i first = _mm256_set1_epi32(static_cast<int>(lo + 1u));
  const __m256i spanBiased = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(span)), bias);
  const __m256i top = _mm256_set1_epi32(65535);
  const __m256i width = _mm256_set1_epi32(colourCols);
  const __m256i lastColumn = _mm256_set1_epi32(colourCols - 1), lastRow = _mm256_set1_epi32(colourRows - 1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i spare =  // spare + (x & 7): x steps by eight
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(colourCols) * colourRows)),
                       lanes);
  [[maybe_unused]] const __m256i eight = _mm256_set1_epi32(8);
  [[maybe_unused]] const __m256i none = _mm256_set1_epi32(-1);
  [[maybe_unused]] const __m128i keyShift = _mm_cvtsi32_si128(kKeyed ? out.keyBits : 0);
  [[maybe_unused]] __m256i index = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(out.keyBase)), lanes);
  __m256i low = _mm256_set1_epi32(INT_MAX), high = _mm256_set1_epi32(INT_MIN);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + x)));
    // lo < d <= lo + span, i.e. d - (lo + 1) < span unsigned.
    const __m256i offset = _mm256_sub_epi32(d, first);
    const __m256i inRange = _mm256_cmpgt_epi32(spanBiased, _mm256_xor_si256(offset, bias));
    if (_mm256_testz_si256(inRange, inRange)) {  // no depth in range (a hole): nothing to project
      if constexpr (kCoords) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x), none);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x + 8), none);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + x), spare);
      if constexpr (kKeyed) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + x), index);
        index = _mm256_add_epi32(index, eight);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + x), _mm256_setzero_si256());
      }
      continue;
    }
    // Pixels 0, 1 | 4, 5 and 2, 3 | 6, 7 as (X, Y) pairs, then X and Y of pixels 0 .. 3 | 4 .. 7.
    const __m256i a =
        _mm256_set_m128i(projectPair(depth, table, shift, x + 4), projectPair(depth, table, shift, x));
    const __m256i b =
        _mm256_set_m128i(projectPair(depth, table, shift, x + 6), projectPair(depth, table, shift, x + 2));
    const __m256i X = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i Y = _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(X, lastColumn), X),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(Y, lastRow), Y));
    const __m256i lands = _mm256_and_si256(inside, inRange);
    if constexpr (kCoords) {
      // a holds the pairs of pixels 0, 1 | 4, 5 and b those of 2, 3 | 6, 7, with the lanes' flags beside.
      const __m256i lab = _mm256_unpacklo_epi32(lands, lands), lhb = _mm256_unpackhi_epi32(lands, lands);
      const __m256i pa = _mm256_blendv_epi8(none, a, lab);
      const __m256i pb = _mm256_blendv_epi8(none, b, lhb);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x),
                          _mm256_permute2x128_si256(pa, pb, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x + 8),
                          _mm256_permute2x128_si256(pa, pb, 0x31));
    }
    const __m256i landed = _mm256_andnot_si256(_mm256_cmpeq_epi32(d, top), lands);  // 65535 never wins
    low = _mm256_min_epi32(low, _mm256_blendv_epi8(_mm256_set1_epi32(INT_MAX), Y, landed));
    high = _mm256_max_epi32(high, _mm256_blendv_epi8(_mm256_set1_epi32(INT_MIN), Y, landed));
    const __m256i cell = _mm256_add_epi32(_mm256_mullo_epi32(Y, width), X);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + x), _mm256_blendv_epi8(spare, cell, landed));
    const __m256i landedOffset = _mm256_and_si256(offset, landed);
    if constexpr (kKeyed) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + x),
                          _mm256_or_si256(_mm256_sll_epi32(landedOffset, keyShift), index));
      index = _mm256_add_epi32(index, eight);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + x), landedOffset);
    }
  }
  __m128i low4 = _mm_min_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  __m128i high4 = _mm_max_epi32(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
  _mm256_zeroupper();  // what follows may use the legacy encoding, which would wait on the upper halves
  low4 = _mm_min_epi32(low4, _mm_shuffle_epi32(low4, _MM_SHUFFLE(1, 0, 3, 2)));
  low4 = _mm_min_epi32(low4, _mm_shuffle_epi32(low4, _MM_SHUFFLE(2, 3, 0, 1)));
  high4 = _mm_max_epi32(high4, _mm_shuffle_epi32(high4, _MM_SHUFFLE(1, 0, 3, 2)));
  high4 = _mm_max_epi32(high4, _mm_shuffle_epi32(high4, _MM_SHUFFLE(2, 3, 0, 1)));
  out.minY = _mm_cvtsi128_si32(low4);
  out.maxY = _mm_cvtsi128_si32(high4);
  landPixels(depth, table, shift, x, count, colourCols, colourRows, lo, span, out);
}

bool haveAvx2() {
  // The CPU is queried on the first call only; initialisation of a local static is thread-safe.
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

}  // namespace
#endif

#ifdef TARNEL_PROJECT_NEON
namespace {

// landRowAvx2 with 128-bit registers, one pixel (column, row) per vector of
// two doubles. The landing test is made on the doubles, as TableProjection
// makes it (v > -1 and v < limit, false for NaN): FCVTZS truncates toward
// zero like the plain conversion but saturates and turns NaN into 0, so its
// result alone cannot tell a position outside the picture.
template <bool kKeyed, bool kCoords>
void landRowNeon(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
                 int colourRows, unsigned lo, unsigned span, LandedRow& out) {
  uint32_t* const cells = out.cells;
  uint32_t* const values = out.values;
  [[maybe_unused]] int32_t* const coords = out.coords;
  static const uint32_t kLanes[4] = {0, 1, 2, 3};
  const uint32x4_t lanes = vld1q_u32(kLanes);
  const double limits[2] = {static_cast<double>(colourCols), static_cast<double>(colourRows)};
  const float64x2_t limit = vld1q_f64(limits);
  const float64x2_t minusOne = vdupq_n_f64(-1.0);
  const uint32x4_t first = vdupq_n_u32(lo + 1u);
  const uint32x4_t spanV = vdupq_n_u32(span);
  const uint32x4_t top = vdupq_n_u32(65535);
  const uint32x4_t width = vdupq_n_u32(static_cast<uint32_t>(colourCols));
  const uint32x4_t spare =
      vaddq_u32(vdupq_n_u32(static_cast<uint32_t>(colourCols) * static_cast<uint32_t>(colourRows)), lanes);
  const uint32x4_t four = vdupq_n_u32(4);
  [[maybe_unused]] const int32x4_t none = vdupq_n_s32(-1);
  [[maybe_unused]] const int32x4_t keyShift = vdupq_n_s32(kKeyed ? out.keyBits : 0);
  uint32x4_t index = vaddq_u32(vdupq_n_u32(out.keyBase), lanes);
  int32x4_t low = vdupq_n_s32(INT_MAX), high = vdupq_n_s32(INT_MIN);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const uint32x4_t d = vmovl_u16(vld1_u16(depth + x));
    // lo < d <= lo + span, i.e. d - (lo + 1) < span unsigned.
    const uint32x4_t offset = vsubq_u32(d, first);
    const uint32x4_t inRange = vcltq_u32(offset, spanV);
    const float64x2_t v0 = vaddq_f64(vld1q_f64(table + 2 * x), vld1q_f64(shift + 2 * depth[x]));
    const float64x2_t v1 = vaddq_f64(vld1q_f64(table + 2 * x + 2), vld1q_f64(shift + 2 * depth[x + 1]));
    const float64x2_t v2 = vaddq_f64(vld1q_f64(table + 2 * x + 4), vld1q_f64(shift + 2 * depth[x + 2]));
    const float64x2_t v3 = vaddq_f64(vld1q_f64(table + 2 * x + 6), vld1q_f64(shift + 2 * depth[x + 3]));
    auto within = [&](float64x2_t v) {
      return vmovn_u64(vandq_u64(vcgtq_f64(v, minusOne), vcltq_f64(v, limit)));
    };
    auto truncated = [](float64x2_t v) { return vmovn_s64(vcvtq_s64_f64(v)); };
    // (column, row) of pixels 0, 1 and of pixels 2, 3; the same for the tests.
    const int32x4_t xy01 = vcombine_s32(truncated(v0), truncated(v1));
    const int32x4_t xy23 = vcombine_s32(truncated(v2), truncated(v3));
    const uint32x4_t in01 = vcombine_u32(within(v0), within(v1));
    const uint32x4_t in23 = vcombine_u32(within(v2), within(v3));
    const uint32x4_t X = vreinterpretq_u32_s32(vuzp1q_s32(xy01, xy23));
    const int32x4_t Y = vuzp2q_s32(xy01, xy23);
    const uint32x4_t lands = vandq_u32(vandq_u32(vuzp1q_u32(in01, in23), vuzp2q_u32(in01, in23)), inRange);
    if constexpr (kCoords) {
      vst1q_s32(coords + 2 * x, vbslq_s32(vzip1q_u32(lands, lands), xy01, none));
      vst1q_s32(coords + 2 * x + 4, vbslq_s32(vzip2q_u32(lands, lands), xy23, none));
    }
    const uint32x4_t landed = vbicq_u32(lands, vceqq_u32(d, top));  // 65535 never wins
    low = vminq_s32(low, vbslq_s32(landed, Y, vdupq_n_s32(INT_MAX)));
    high = vmaxq_s32(high, vbslq_s32(landed, Y, vdupq_n_s32(INT_MIN)));
    const uint32x4_t cell = vaddq_u32(vmulq_u32(vreinterpretq_u32_s32(Y), width), X);
    const uint32x4_t spares = (x & 4) != 0 ? vaddq_u32(spare, four) : spare;  // spare + (x & 7)
    vst1q_u32(cells + x, vbslq_u32(landed, cell, spares));
    const uint32x4_t landedOffset = vandq_u32(offset, landed);
    if constexpr (kKeyed) {
      vst1q_u32(values + x, vorrq_u32(vshlq_u32(landedOffset, keyShift), index));
      index = vaddq_u32(index, four);
    } else {
      vst1q_u32(values + x, landedOffset);
    }
  }
  out.minY = vminvq_s32(low);
  out.maxY = vmaxvq_s32(high);
  landPixels(depth, table, shift, x, count, colourCols, colourRows, lo, span, out);
}

void landRowNeonAs(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
                   int colourRows, unsigned lo, unsigned span, LandedRow& out) {
  const bool keyed = out.keyBits >= 0, withCoords = out.coords != nullptr;
  if (keyed && withCoords)
    landRowNeon<true, true>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
  else if (keyed)
    landRowNeon<true, false>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
  else if (withCoords)
    landRowNeon<false, true>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
  else
    landRowNeon<false, false>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
}

// Runs the NEON kernel once against the plain loop, in every form of the
// output, on a row of positions at and around the picture's borders, NaN and
// infinities, and depths at and around the range's ends and 65535: a kernel
// that disagrees (miscompiled, or a conversion that rounds) never lands a frame.
bool neonAgrees() {
  constexpr int kCols = 8, kRows = 6, kCount = 22;  // five steps of four and a tail
  std::unique_ptr<double[]> shift(new (std::nothrow) double[2 * 65536]);
  if (!shift) return false;  // no memory for the check: keep to the plain loop
  for (int d = 0; d < 65536; ++d) {
    shift[2 * d] = 0.25 * (d % 4);
    shift[2 * d + 1] = -0.25 * (d % 3);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double xs[kCount] = {-1.0, -0.99, -0.5, -0.0,  0.5, 6.5,  7.75, 7.9999, 8.0, nan, inf,
                             -inf, 3e9,   -3e9, 1e300, 2.5, 4.25, 3.0,  1.0,    7.0, 0.0, 5.5};
  const double ys[kCount] = {0.0, 5.5, -inf, 2.0, -0.75, 3e9,  1.5,  5.25, 4.9999, 2.5, 1.0,
                             0.0, 2.0, 3.5,  nan, 6.0,   -1.0, 5.75, 0.25, 4.5,    3.0, 1.5};
  const uint16_t depth[kCount] = {4, 5, 8, 9, 3, 0, 65535, 6, 7, 4, 5, 6, 7, 8, 65534, 5, 4, 6, 7, 8, 4, 5};
  double table[2 * kCount];
  for (int x = 0; x < kCount; ++x) {
    table[2 * x] = xs[x];
    table[2 * x + 1] = ys[x];
  }
  struct Bounds {
    unsigned lo, span;
  };
  for (const Bounds b : {Bounds{3, 5}, Bounds{0, 65535}}) {  // 65535 out of range, and in it
    for (const int keyBits : {-1, 19}) {
      for (const bool withCoords : {false, true}) {
        uint32_t cells[2][kCount], values[2][kCount];
        int32_t coords[2][2 * kCount];
        LandedRow rows[2];
        for (int k = 0; k < 2; ++k) {
          rows[k] = LandedRow{cells[k], values[k], withCoords ? coords[k] : nullptr, keyBits, 1000};
          std::memset(cells[k], 0, sizeof cells[k]);
          std::memset(values[k], 0, sizeof values[k]);
          std::memset(coords[k], 0, sizeof coords[k]);
        }
        landRowNeonAs(depth, table, shift.get(), kCount, kCols, kRows, b.lo, b.span, rows[0]);
        landRowPortable(depth, table, shift.get(), kCount, kCols, kRows, b.lo, b.span, rows[1]);
        if (std::memcmp(cells[0], cells[1], sizeof cells[0]) != 0 ||
            std::memcmp(values[0], values[1], sizeof values[0]) != 0 ||
            std::memcmp(coords[0], coords[1], sizeof coords[0]) != 0 || rows[0].minY != rows[1].minY ||
            rows[0].maxY != rows[1].maxY)
          return false;
      }
    }
  }
  return true;
}

bool haveNeon() {
  static const bool have = [] {
    if (neonAgrees()) return true;
    LOGE("Fn:%s the NEON row projection disagrees with the plain one; using the plain loop.", "haveNeon");
    return false;
  }();
  return have;
}

}  // namespace
#endif

void landRow(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
             int colourRows, unsigned lo, unsigned span, LandedRow& out) {
#ifdef TARNEL_PROJECT_AVX2
  if (haveAvx2()) {
    const bool keyed = out.keyBits >= 0, withCoords = out.coords != nullptr;
    if (keyed && withCoords)
      landRowAvx2<true, true>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
    else if (keyed)
      landRowAvx2<true, false>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
    else if (withCoords)
      landRowAvx2<false, true>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
    else
      landRowAvx2<false, false>(depth, table, shift, count, colourCols, colourRows, lo, span, out);
    return;
  }
#elif defined(TARNEL_PROJECT_NEON)
  if (haveNeon()) {
    landRowNeonAs(depth, table, shift, count, colourCols, colourRows, lo, span, out);
    return;
  }
#endif
  landRowPortable(depth, table, shift, count, colourCols, colourRows, lo, span, out);
}

const char* landRowKernel() {
#ifdef TARNEL_PROJECT_AVX2
  if (haveAvx2()) return "avx2";
#elif defined(TARNEL_PROJECT_NEON)
  if (haveNeon()) return "neon";
#endif
  return "portable";
}

}  // namespace tarnel
