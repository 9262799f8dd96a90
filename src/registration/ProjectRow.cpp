// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table projection of one depth row for the depth-onto-colour splat.
#include "registration/ProjectRow.h"

#include <algorithm>
#include <climits>

#include "registration/TableProjection.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_PROJECT_AVX2 1
#endif

namespace tarnel {

void projectRowPortable(const uint16_t* depth, const uint16_t* ir, const double* table, const double* shift,
                        int count, int colourCols, int colourRows, unsigned lo, unsigned span, int32_t* coords,
                        int& minY, int& maxY, uint64_t* entries, int& entryCount) {
  const TableProjection project(shift, colourCols, colourRows);
  int low = INT_MAX, high = INT_MIN, n = 0;
  for (int x = 0; x < count; ++x) {
    const unsigned d = depth[x];
    int X, Y;
    if (d - lo - 1u >= span || !project(table + 2 * x, static_cast<int>(d), X, Y)) {
      coords[2 * x] = coords[2 * x + 1] = -1;
      continue;
    }
    coords[2 * x] = X;
    coords[2 * x + 1] = Y;
    low = std::min(low, Y);
    high = std::max(high, Y);
    if (d == 65535) continue;
    const uint32_t word = (d - 1) << 16 | ir[x];
    entries[n++] = static_cast<uint64_t>(word) << 32 | (static_cast<uint32_t>(Y) << 16 | static_cast<uint32_t>(X));
  }
  minY = low;
  maxY = high;
  entryCount = n;
}

namespace {

// landRowPortable for pixels [x0, count).
// keyBits < 0: values[x] = the offset, else offset << keyBits | (keyBase + x).
void landPixels(const uint16_t* depth, const double* table, const double* shift, int x0, int count,
                int colourCols, int colourRows, unsigned lo, unsigned span, uint32_t* cells, uint32_t* values,
                int keyBits, uint32_t keyBase) {
  const TableProjection project(shift, colourCols, colourRows);
  const uint32_t spare = static_cast<uint32_t>(colourCols) * static_cast<uint32_t>(colourRows);
  for (int x = x0; x < count; ++x) {
    const unsigned d = depth[x];
    int X, Y;
    if (d - lo - 1u >= span || d == 65535 || !project(table + 2 * x, static_cast<int>(d), X, Y)) {
      cells[x] = spare + static_cast<uint32_t>(x & 7);
      values[x] = keyBits < 0 ? 0u : keyBase + static_cast<uint32_t>(x);
      continue;
    }
    cells[x] = static_cast<uint32_t>(Y) * static_cast<uint32_t>(colourCols) + static_cast<uint32_t>(X);
    const uint32_t offset = d - lo - 1u;
    values[x] = keyBits < 0 ? offset : offset << keyBits | (keyBase + static_cast<uint32_t>(x));
  }
}

}  // namespace

void landRowPortable(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
                     int colourRows, unsigned lo, unsigned span, uint32_t* cells, uint32_t* values, int keyBits,
                     uint32_t keyBase) {
  landPixels(depth, table, shift, 0, count, colourCols, colourRows, lo, span, cells, values, keyBits, keyBase);
}

#ifdef TARNEL_PROJECT_AVX2
namespace {

// Four pixels a step: the same double additions, comparisons and truncations
// as TableProjection, two pixels per 256-bit vector (column and row side by
// side, as the table and the shifts are laid out).
// For each 4-bit mask of splatted pixels, the 32-bit lanes that move those
// pixels' 64-bit entries to the front, in order.
struct CompressTable {
  alignas(32) int32_t lanes[16][8];
  CompressTable() {
    for (int m = 0; m < 16; ++m) {
      int k = 0;
      for (int p = 0; p < 4; ++p)
        if (m & (1 << p)) {
          lanes[m][2 * k] = 2 * p;
          lanes[m][2 * k + 1] = 2 * p + 1;
          ++k;
        }
      for (; k < 4; ++k) lanes[m][2 * k] = lanes[m][2 * k + 1] = 0;
    }
  }
};
const CompressTable kCompress;

__attribute__((target("avx2"))) void projectRowAvx2(const uint16_t* depth, const uint16_t* ir, const double* table,
                                                    const double* shift, int count, int colourCols,
                                                    int colourRows, unsigned lo, unsigned span, int32_t* coords,
                                                    int& minY, int& maxY, uint64_t* entries, int& entryCount) {
  const __m256d below = _mm256_set1_pd(-1.0);
  const __m256d limit = _mm256_setr_pd(colourCols, colourRows, colourCols, colourRows);
  const __m128i bias = _mm_set1_epi32(INT_MIN);  // unsigned comparison through signed
  const __m128i first = _mm_set1_epi32(static_cast<int>(lo + 1u));
  const __m128i spanBiased = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(span)), bias);
  const __m128i none = _mm_set1_epi32(-1);
  const __m128i rowLanes = _mm_setr_epi32(0, -1, 0, -1);
  const __m256i evenLanes = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i top = _mm_set1_epi32(65535);
  const __m128i one = _mm_set1_epi32(1);
  const __m256i columnBits = _mm256_set1_epi64x(0xFFFF), rowBits = _mm256_set1_epi64x(0xFFFF0000);
  __m128i low = _mm_set1_epi32(INT_MAX), high = _mm_set1_epi32(INT_MIN);
  int x = 0, n = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + x)));
    // lo < d <= lo + span, i.e. d - (lo + 1) < span unsigned.
    const __m128i inRange = _mm_cmpgt_epi32(spanBiased, _mm_xor_si128(_mm_sub_epi32(d, first), bias));
    const __m256d s01 = _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 1]), _mm_loadu_pd(shift + 2 * depth[x]));
    const __m256d s23 =
        _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 3]), _mm_loadu_pd(shift + 2 * depth[x + 2]));
    const __m256d v01 = _mm256_add_pd(_mm256_loadu_pd(table + 2 * x), s01);
    const __m256d v23 = _mm256_add_pd(_mm256_loadu_pd(table + 2 * x + 4), s23);
    const __m256d ok01 = _mm256_and_pd(_mm256_cmp_pd(v01, below, _CMP_GT_OQ), _mm256_cmp_pd(v01, limit, _CMP_LT_OQ));
    const __m256d ok23 = _mm256_and_pd(_mm256_cmp_pd(v23, below, _CMP_GT_OQ), _mm256_cmp_pd(v23, limit, _CMP_LT_OQ));
    // The 64-bit lane masks as 32-bit lanes: column and row of each pixel.
    const __m128i m01 =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(ok01), evenLanes));
    const __m128i m23 =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(ok23), evenLanes));
    // A pixel lands when its column and its row do and its depth is in range.
    const __m128i p01 = _mm_and_si128(_mm_and_si128(m01, _mm_shuffle_epi32(m01, _MM_SHUFFLE(2, 3, 0, 1))),
                                      _mm_unpacklo_epi32(inRange, inRange));
    const __m128i p23 = _mm_and_si128(_mm_and_si128(m23, _mm_shuffle_epi32(m23, _MM_SHUFFLE(2, 3, 0, 1))),
                                      _mm_unpackhi_epi32(inRange, inRange));
    const __m128i xy01 = _mm_blendv_epi8(none, _mm256_cvttpd_epi32(v01), p01);
    const __m128i xy23 = _mm_blendv_epi8(none, _mm256_cvttpd_epi32(v23), p23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coords + 2 * x), xy01);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(coords + 2 * x + 4), xy23);
    const __m128i r01 = _mm_and_si128(p01, rowLanes), r23 = _mm_and_si128(p23, rowLanes);
    low = _mm_min_epi32(low, _mm_blendv_epi8(_mm_set1_epi32(INT_MAX), xy01, r01));
    low = _mm_min_epi32(low, _mm_blendv_epi8(_mm_set1_epi32(INT_MAX), xy23, r23));
    high = _mm_max_epi32(high, _mm_blendv_epi8(_mm_set1_epi32(INT_MIN), xy01, r01));
    high = _mm_max_epi32(high, _mm_blendv_epi8(_mm_set1_epi32(INT_MIN), xy23, r23));
    // Splat entries: (column, row) lanes as row << 16 | column below the word.
    const __m256i xy = _mm256_set_m128i(xy23, xy01);  // per pixel row << 32 | column
    const __m256i at = _mm256_or_si256(_mm256_and_si256(xy, columnBits),
                                       _mm256_and_si256(_mm256_srli_epi64(xy, 16), rowBits));
    const __m128i irs = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ir + x)));
    const __m128i words = _mm_or_si128(_mm_slli_epi32(_mm_sub_epi32(d, one), 16), irs);
    const __m256i entry = _mm256_or_si256(at, _mm256_slli_epi64(_mm256_cvtepu32_epi64(words), 32));
    // Splatted: landed (both lanes of the pixel set) and depth below 65535.
    const __m128i below65535 = _mm_xor_si128(_mm_cmpeq_epi32(d, top), none);
    const int landed =
        _mm_movemask_ps(_mm_shuffle_ps(_mm_castsi128_ps(p01), _mm_castsi128_ps(p23), _MM_SHUFFLE(2, 0, 2, 0)));
    const int mask = landed & _mm_movemask_ps(_mm_castsi128_ps(below65535));
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompress.lanes[mask]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + n), _mm256_permutevar8x32_epi32(entry, lanes));
    n += __builtin_popcount(static_cast<unsigned>(mask));
  }
  alignas(16) int lows[4], highs[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
  int rest0 = INT_MAX, rest1 = INT_MIN, restCount = 0;
  projectRowPortable(depth + x, ir + x, table + 2 * x, shift, count - x, colourCols, colourRows, lo, span,
                     coords + 2 * x, rest0, rest1, entries + n, restCount);
  entryCount = n + restCount;
  minY = std::min({lows[0], lows[1], lows[2], lows[3], rest0});
  maxY = std::max({highs[0], highs[1], highs[2], highs[3], rest1});
}

// Four pixels a step, the same double additions as projectRowAvx2, the
// landing test on the truncated values: a value truncates into [0, limit)
// exactly when it lies in (-1, limit), and NaN and values out of the 32-bit
// range convert to INT_MIN, which no unsigned limit admits. The cell is row *
// colourCols + column, in 32 bits. kKeyed: values[x] = offset << keyBits |
// (keyBase + x), else the offset.
template <bool kKeyed>
__attribute__((target("avx2"))) void landRowAvx2(const uint16_t* depth, const double* table, const double* shift,
                                                 int count, int colourCols, int colourRows, unsigned lo,
                                                 unsigned span, uint32_t* cells, uint32_t* values, int keyBits,
                                                 uint32_t keyBase) {
  const __m128i bias = _mm_set1_epi32(INT_MIN);  // unsigned comparison through signed
  const __m128i first = _mm_set1_epi32(static_cast<int>(lo + 1u));
  const __m128i spanBiased = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(span)), bias);
  const __m128i top = _mm_set1_epi32(65535);
  const __m128i width = _mm_set1_epi32(colourCols);
  const __m128i lastColumn = _mm_set1_epi32(colourCols - 1), lastRow = _mm_set1_epi32(colourRows - 1);
  const __m128i spare = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(colourCols) * colourRows)),
                                      _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  const __m128i keyShift = _mm_cvtsi32_si128(keyBits);
  __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(keyBase)), _mm_setr_epi32(0, 1, 2, 3));
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + x)));
    // lo < d <= lo + span, i.e. d - (lo + 1) < span unsigned, and d below 65535.
    const __m128i offset = _mm_sub_epi32(d, first);
    const __m128i inRange = _mm_andnot_si128(_mm_cmpeq_epi32(d, top),
                                             _mm_cmpgt_epi32(spanBiased, _mm_xor_si128(offset, bias)));
    const __m256d s01 = _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 1]), _mm_loadu_pd(shift + 2 * depth[x]));
    const __m256d s23 =
        _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 3]), _mm_loadu_pd(shift + 2 * depth[x + 2]));
    const __m128 xy01 = _mm_castsi128_ps(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(table + 2 * x), s01)));
    const __m128 xy23 = _mm_castsi128_ps(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(table + 2 * x + 4), s23)));
    const __m128i X = _mm_castps_si128(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i Y = _mm_castps_si128(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i inside = _mm_and_si128(_mm_cmpeq_epi32(_mm_min_epu32(X, lastColumn), X),
                                         _mm_cmpeq_epi32(_mm_min_epu32(Y, lastRow), Y));
    const __m128i landed = _mm_and_si128(inside, inRange);
    const __m128i cell = _mm_add_epi32(_mm_mullo_epi32(Y, width), X);
    const __m128i spares = (x & 4) != 0 ? _mm_add_epi32(spare, four) : spare;  // spare + (x & 7)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + x), _mm_blendv_epi8(spares, cell, landed));
    const __m128i landedOffset = _mm_and_si128(offset, landed);
    if constexpr (kKeyed) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(values + x), _mm_or_si128(_mm_sll_epi32(landedOffset, keyShift), index));
      index = _mm_add_epi32(index, four);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(values + x), landedOffset);
    }
  }
  landPixels(depth, table, shift, x, count, colourCols, colourRows, lo, span, cells, values, kKeyed ? keyBits : -1,
             keyBase);
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

}  // namespace
#endif

void projectRow(const uint16_t* depth, const uint16_t* ir, const double* table, const double* shift, int count,
                int colourCols, int colourRows, unsigned lo, unsigned span, int32_t* coords, int& minY, int& maxY,
                uint64_t* entries, int& entryCount) {
#ifdef TARNEL_PROJECT_AVX2
  if (haveAvx2()) {
    projectRowAvx2(depth, ir, table, shift, count, colourCols, colourRows, lo, span, coords, minY, maxY, entries,
                   entryCount);
    return;
  }
#endif
  projectRowPortable(depth, ir, table, shift, count, colourCols, colourRows, lo, span, coords, minY, maxY, entries,
                     entryCount);
}

void landRow(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
             int colourRows, unsigned lo, unsigned span, uint32_t* cells, uint32_t* values, int keyBits,
             uint32_t keyBase) {
#ifdef TARNEL_PROJECT_AVX2
  if (haveAvx2()) {
    if (keyBits < 0)
      landRowAvx2<false>(depth, table, shift, count, colourCols, colourRows, lo, span, cells, values, 0, 0);
    else
      landRowAvx2<true>(depth, table, shift, count, colourCols, colourRows, lo, span, cells, values, keyBits,
                        keyBase);
    return;
  }
#endif
  landRowPortable(depth, table, shift, count, colourCols, colourRows, lo, span, cells, values, keyBits, keyBase);
}

const char* projectRowKernel() {
#ifdef TARNEL_PROJECT_AVX2
  if (haveAvx2()) return "avx2";
#endif
  return "portable";
}

}  // namespace tarnel
