// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Table projection of one depth row for the depth-onto-colour splat.
#include "registration/ProjectRow.h"

#include <algorithm>
#include <climits>

#include "registration/TableProjection.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Turns one row of depth pixels into a colour cell and a value per pixel, plus the range of rows
// they reach. landRow picks the path: on a CPU with AVX2 the vector kernel does blocks of four and
// hands the last zero to three pixels to landPixels, otherwise landRowPortable runs landPixels
// over the whole row. landPixels only widens the row range in out, so both callers set minY and
// maxY before it. The two paths must agree bit for bit, so a change to the landing rule belongs in
// both.
#define TARNEL_PROJECT_AVX2 1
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
    // Depths at or below lo wrap to huge unsigned values, so one comparison checks both ends. With
    // lo = 500 and span = 1000, depth 501 gives 0 and 1500 gives 999, which pass; 1501 gives 1000
    // and 500 gives 4294967295, which fail.
    const bool lands = d - lo - 1u < span && project(table + 2 * x, static_cast<int>(d), X, Y);
    if (out.coords != nullptr) {
      out.coords[2 * x] = lands ? X : -1;
      out.coords[2 * x + 1] = lands ? Y : -1;
    }
    if (!lands || d == 65535) {  // 65535 never beats the unreached value the plain rule starts from
      out.cells[x] = spare + static_cast<uint32_t>(x & 7);
      // A keyed spare pixel still carries its index, with offset 0, just as the vector kernel
      // writes it.
      out.values[x] = out.keyBits < 0 ? 0u : out.keyBase + static_cast<uint32_t>(x);
      continue;
    }
    out.cells[x] = static_cast<uint32_t>(Y) * static_cast<uint32_t>(colourCols) + static_cast<uint32_t>(X);
    out.minY = std::min(out.minY, Y);
    out.maxY = std::max(out.maxY, Y);
    const uint32_t offset = d - lo - 1u;
    // The shift binds before the OR. With keyBits = 11, keyBase = 0, x = 5 and offset 3 the key is
    // 3 * 2048 + 5 = 6149. keyBase + x has to stay below 1 << keyBits, or it would mix with the
    // offset bits.
    out.values[x] = out.keyBits < 0 ? offset : offset << out.keyBits | (out.keyBase + static_cast<uint32_t>(x));
  }
}

}  // namespace

void landRowPortable(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
                     int colourRows, unsigned lo, unsigned span, LandedRow& out) {
  // An empty range, which remains as it is when count is 0 or no pixel lands.
  out.minY = INT_MAX;
  out.maxY = INT_MIN;
  landPixels(depth, table, shift, 0, count, colourCols, colourRows, lo, span, out);
}

#ifdef TARNEL_PROJECT_AVX2
namespace {

// Four pixels a step: the double additions of TableProjection two pixels per
// 256-bit vector (column and row side by side, as the table and the shifts
// are laid out), the landing test on the truncated values: a value truncates
// into [0, limit) exactly when it lies in (-1, limit), and NaN and values out
// of the 32-bit range convert to INT_MIN, which no unsigned limit admits. The
// cell is row * colourCols + column, in 32 bits. kKeyed: keys in out.values,
// kCoords: landing positions in out.coords.
template <bool kKeyed, bool kCoords>
__attribute__((target("avx2"))) void landRowAvx2(const uint16_t* depth, const double* table, const double* shift,
                                                 int count, int colourCols, int colourRows, unsigned lo,
                                                 unsigned span, LandedRow& out) {
  uint32_t* const cells = out.cells;
  uint32_t* const values = out.values;
  [[maybe_unused]] int32_t* const coords = out.coords;
  // AVX2 compares 32-bit lanes only as signed; flipping the top bit of both sides makes that order
  // match the unsigned one.
  const __m128i bias = _mm_set1_epi32(INT_MIN);  // unsigned comparison through signed
  const __m128i first = _mm_set1_epi32(static_cast<int>(lo + 1u));
  const __m128i spanBiased = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(span)), bias);
  const __m128i top = _mm_set1_epi32(65535);
  const __m128i width = _mm_set1_epi32(colourCols);
  const __m128i lastColumn = _mm_set1_epi32(colourCols - 1), lastRow = _mm_set1_epi32(colourRows - 1);
  // The first four spare cells; the loop adds four for every second block.
  const __m128i spare = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(colourCols) * colourRows)),
                                      _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  [[maybe_unused]] const __m128i none = _mm_set1_epi32(-1);
  [[maybe_unused]] const __m128i keyShift = _mm_cvtsi32_si128(kKeyed ? out.keyBits : 0);
  __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(out.keyBase)), _mm_setr_epi32(0, 1, 2, 3));
  __m128i low = _mm_set1_epi32(INT_MAX), high = _mm_set1_epi32(INT_MIN);
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    // Loads exactly eight bytes, so the read never passes the end of the row.
    const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + x)));
    // lo < d <= lo + span, i.e. d - (lo + 1) < span unsigned.
    const __m128i offset = _mm_sub_epi32(d, first);
    const __m128i inRange = _mm_cmpgt_epi32(spanBiased, _mm_xor_si128(offset, bias));
    // The shifts are fetched before the range test, so the shift table needs a pair for every
    // depth in the row, even those outside lo and span.
    const __m256d s01 = _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 1]), _mm_loadu_pd(shift + 2 * depth[x]));
    const __m256d s23 =
        _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 3]), _mm_loadu_pd(shift + 2 * depth[x + 2]));
    // Each result holds column, row, column, row as integers. The cast to float changes no bits;
    // it only gives access to the two-source shuffle that separates columns from rows.
    const __m128 xy01 = _mm_castsi128_ps(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(table + 2 * x), s01)));
    const __m128 xy23 = _mm_castsi128_ps(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(table + 2 * x + 4), s23)));
    const __m128i X = _mm_castps_si128(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i Y = _mm_castps_si128(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 1, 3, 1)));
    // min(X, last) == X means X <= last unsigned. A sum of -0.5 truncates to 0 and lands, while -1
    // becomes 4294967295 and fails.
    const __m128i inside = _mm_and_si128(_mm_cmpeq_epi32(_mm_min_epu32(X, lastColumn), X),
                                         _mm_cmpeq_epi32(_mm_min_epu32(Y, lastRow), Y));
    const __m128i lands = _mm_and_si128(inside, inRange);
    if constexpr (kCoords) {
      // Interleaving lands with itself widens each pixel's mask over both its column and its row.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coords + 2 * x),
                       _mm_blendv_epi8(none, _mm_unpacklo_epi32(X, Y), _mm_unpacklo_epi32(lands, lands)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coords + 2 * x + 4),
                       _mm_blendv_epi8(none, _mm_unpackhi_epi32(X, Y), _mm_unpackhi_epi32(lands, lands)));
    }
    const __m128i landed = _mm_andnot_si128(_mm_cmpeq_epi32(d, top), lands);  // 65535 never wins
    // Lanes that did not land contribute INT_MAX here and INT_MIN below, so they cannot move the
    // range.
    low = _mm_min_epi32(low, _mm_blendv_epi8(_mm_set1_epi32(INT_MAX), Y, landed));
    high = _mm_max_epi32(high, _mm_blendv_epi8(_mm_set1_epi32(INT_MIN), Y, landed));
    // Meaningless in lanes that did not land; the blend below replaces those with spare cells.
    const __m128i cell = _mm_add_epi32(_mm_mullo_epi32(Y, width), X);
    // x is a multiple of four, so bit 2 alone decides: x = 8 uses spares 0 to 3, x = 12 uses 4 to
    // 7.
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
  // Folds four lanes into lane 0 by swapping halves, then neighbours: 7, 3, 9, 5 becomes 7, 3, 7,
  // 3 and then 3 throughout.
  low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  high = _mm_max_epi32(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
  high = _mm_max_epi32(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
  out.minY = _mm_cvtsi128_si32(low);
  out.maxY = _mm_cvtsi128_si32(high);
  // Runs after minY and maxY are stored, because it widens them. Passing x as the start keeps the
  // spare cell and key of each leftover pixel tied to its position in the row.
  landPixels(depth, table, shift, x, count, colourCols, colourRows, lo, span, out);
}

bool haveAvx2() {
  // The CPU is queried on the first call only; initialisation of a local static is thread-safe.
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

}  // namespace
#endif

void landRow(const uint16_t* depth, const double* table, const double* shift, int count, int colourCols,
             int colourRows, unsigned lo, unsigned span, LandedRow& out) {
#ifdef TARNEL_PROJECT_AVX2
  if (haveAvx2()) {
    // Both choices hold for the whole row, so they select a template instance here instead of
    // branching inside the loop.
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
#endif
  landRowPortable(depth, table, shift, count, colourCols, colourRows, lo, span, out);
}

const char* landRowKernel() {
#ifdef TARNEL_PROJECT_AVX2
  // Asks the same question as landRow, so the name matches the kernel that runs.
  if (haveAvx2()) return "avx2";
#endif
  return "portable";
}

}  // namespace tarnel
