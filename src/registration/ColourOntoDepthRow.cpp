// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Row kernels of colour onto depth: projection, colour and nearest-depth cells in one pass; the occlusion
// test.
#include "registration/ColourOntoDepthRow.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "registration/TableProjection.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_COLOUR_ONTO_DEPTH_AVX2 1
#endif

namespace tarnel {

namespace {

// colourLandRowPortable for pixels [x0, count).
void landColourPixels(ColourLandingRow& r, int x0) {
  const TableProjection project(r.shift, r.colourCols, r.colourRows);
  const uint32_t cols = static_cast<uint32_t>(r.colourCols);
  const uint32_t spare = cols * static_cast<uint32_t>(r.colourRows);
  for (int x = x0; x < r.count; ++x) {
    const unsigned d = r.depth[x];
    int X = 0, Y = 0;
    uint8_t* const px = r.dst + static_cast<size_t>(3) * x;
    if (!(d - r.lo - 1u < r.span && project(r.table + 2 * x, static_cast<int>(d), X, Y))) {
      r.cells[x] = spare + static_cast<uint32_t>(x & 7);
      px[0] = px[1] = px[2] = 0;
      if (r.coords != nullptr) r.coords[2 * x] = r.coords[2 * x + 1] = 0;
      continue;
    }
    const uint32_t cell = static_cast<uint32_t>(Y) * cols + static_cast<uint32_t>(X);
    r.cells[x] = cell;
    const uint8_t* const src = r.colour + r.colourStep * static_cast<size_t>(Y) + static_cast<size_t>(3) * X;
    px[0] = src[0];
    px[1] = src[1];
    px[2] = src[2];
    if (r.coords != nullptr) {
      r.coords[2 * x] = X;
      r.coords[2 * x + 1] = Y;
    }
    if (r.nearest != nullptr) r.nearest[cell] = std::min(r.nearest[cell], static_cast<uint16_t>(d));
    r.minY = std::min(r.minY, Y);
    r.maxY = std::max(r.maxY, Y);
  }
}

}  // namespace

void colourLandRowPortable(ColourLandingRow& row) {
  row.minY = INT_MAX;
  row.maxY = INT_MIN;
  landColourPixels(row, 0);
}

void occludeRowPortable(const OcclusionTest& t, const uint32_t* cells, const uint16_t* depth, int count,
                        uint8_t* dst) {
  for (int x = 0; x < count; ++x) {
    const uint32_t c = cells[x];
    if (c >= t.cellCount) continue;
    const int d = depth[x];
    if (d - t.zbuf[c] >= t.occlusionFrom[d]) std::memset(dst + static_cast<size_t>(3) * x, 0, 3);
  }
}

#ifdef TARNEL_COLOUR_ONTO_DEPTH_AVX2
namespace {

// Four pixels a step, the projection as landRow's AVX2 kernel makes it (the
// double additions two pixels per vector, the landing test on the truncated
// values). The colours come in one gather of four bytes per pixel, read from
// one byte before the pixel (the last pixel of the picture has no byte after
// it), with pixel 0 given directly (no byte before it); each step stores 16
// bytes of which the next step overwrites the last four, so the vector loop
// stops eight pixels before the end of the row. The nearest-depth cells are
// updated one by one: neighbouring pixels often share a cell.
template <bool kCoords, bool kNearest>
__attribute__((target("avx2"))) void colourLandAvx2(ColourLandingRow& r) {
  const uint16_t* const depth = r.depth;
  const double* const table = r.table;
  const double* const shift = r.shift;
  uint32_t* const cells = r.cells;
  uint8_t* const dst = r.dst;
  [[maybe_unused]] int32_t* const coords = r.coords;
  [[maybe_unused]] uint16_t* const nearest = r.nearest;
  const __m128i bias = _mm_set1_epi32(INT_MIN);  // unsigned comparison through signed
  const __m128i first = _mm_set1_epi32(static_cast<int>(r.lo + 1u));
  const __m128i spanBiased = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(r.span)), bias);
  const __m128i width = _mm_set1_epi32(r.colourCols);
  const __m128i lastColumn = _mm_set1_epi32(r.colourCols - 1), lastRow = _mm_set1_epi32(r.colourRows - 1);
  const __m128i spare = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(r.colourCols) *
                                                                      static_cast<uint32_t>(r.colourRows))),
                                      _mm_setr_epi32(0, 1, 2, 3));
  const __m128i four = _mm_set1_epi32(4);
  const uint8_t* const base = r.colour;
  const uint32_t lastCell = static_cast<uint32_t>(r.colourCols) * static_cast<uint32_t>(r.colourRows) - 1u;
  uint8_t ends[8] = {};  // the last pixel, then black
  std::memcpy(ends, base + static_cast<size_t>(3) * lastCell, 3);
  __m128i low = _mm_set1_epi32(INT_MAX), high = _mm_set1_epi32(INT_MIN);
  int x = 0;
  for (; x + 8 <= r.count; x += 4) {
    const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + x)));
    // lo < d <= lo + span, i.e. d - (lo + 1) < span unsigned.
    const __m128i inRange = _mm_cmpgt_epi32(spanBiased, _mm_xor_si128(_mm_sub_epi32(d, first), bias));
    const __m256d s01 =
        _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 1]), _mm_loadu_pd(shift + 2 * depth[x]));
    const __m256d s23 =
        _mm256_set_m128d(_mm_loadu_pd(shift + 2 * depth[x + 3]), _mm_loadu_pd(shift + 2 * depth[x + 2]));
    const __m128 xy01 =
        _mm_castsi128_ps(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(table + 2 * x), s01)));
    const __m128 xy23 =
        _mm_castsi128_ps(_mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(table + 2 * x + 4), s23)));
    const __m128i X = _mm_castps_si128(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i Y = _mm_castps_si128(_mm_shuffle_ps(xy01, xy23, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i inside = _mm_and_si128(_mm_cmpeq_epi32(_mm_min_epu32(X, lastColumn), X),
                                         _mm_cmpeq_epi32(_mm_min_epu32(Y, lastRow), Y));
    const __m128i lands = _mm_and_si128(inside, inRange);
    if constexpr (kCoords) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coords + 2 * x),
                       _mm_and_si128(_mm_unpacklo_epi32(X, Y), _mm_unpacklo_epi32(lands, lands)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(coords + 2 * x + 4),
                       _mm_and_si128(_mm_unpackhi_epi32(X, Y), _mm_unpackhi_epi32(lands, lands)));
    }
    low = _mm_min_epi32(low, _mm_blendv_epi8(_mm_set1_epi32(INT_MAX), Y, lands));
    high = _mm_max_epi32(high, _mm_blendv_epi8(_mm_set1_epi32(INT_MIN), Y, lands));
    const __m128i cell = _mm_add_epi32(_mm_mullo_epi32(Y, width), X);
    const __m128i spares = (x & 4) != 0 ? _mm_add_epi32(spare, four) : spare;  // spare + (x & 7)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + x), _mm_blendv_epi8(spares, cell, lands));
    // Colour: four bytes a pixel, each store's last byte overwritten by the
    // next pixel; the picture's last pixel and the pixels that do not land
    // read from `ends` (no byte after the last pixel).
    for (int k = 0; k < 4; ++k) {
      const uint32_t c = cells[x + k];
      const uint8_t* const end = ends + (c == lastCell ? 0 : 4);
      const uint8_t* const src = c < lastCell ? base + static_cast<size_t>(3) * c : end;
      uint32_t v;
      std::memcpy(&v, src, 4);
      std::memcpy(dst + static_cast<size_t>(3) * (x + k), &v, 4);
    }
  }
  low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  high = _mm_max_epi32(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
  high = _mm_max_epi32(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
  r.minY = _mm_cvtsi128_si32(low);
  r.maxY = _mm_cvtsi128_si32(high);
  if constexpr (kNearest) {
    // Spare cells take whatever the pixels that do not land bring; nobody reads them.
    for (int k = 0; k < x; ++k) nearest[cells[k]] = std::min(nearest[cells[k]], depth[k]);
  }
  landColourPixels(r, x);
}

// Eight pixels a step: the z-buffer value of each landing cell in one gather
// of four bytes read from one value before it (cell 0 given directly), the
// test as the plain loop writes it, in float (exact division, as the scalar
// one). Occluded pixels are rare: they are cleared one by one.
__attribute__((target("avx2"))) void occludeAvx2(const OcclusionTest& t, const uint32_t* cells,
                                                 const uint16_t* depth, int count, uint8_t* dst) {
  const __m256i bias = _mm256_set1_epi32(INT_MIN);
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(t.cellCount ^ 0x80000000u));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i minusTwo = _mm256_set1_epi32(-2);
  const __m256i firstZ = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(t.zbuf[0]) << 16));
  const __m256 ratioV = _mm256_set1_ps(t.ratio);
  const int* const base = reinterpret_cast<const int*>(t.zbuf);
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + x));
    const __m256i landed = _mm256_cmpgt_epi32(limit, _mm256_xor_si256(c, bias));
    if (_mm256_testz_si256(landed, landed)) continue;
    const __m256i d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + x)));
    const __m256i isFirst = _mm256_and_si256(_mm256_cmpeq_epi32(c, zero), landed);
    const __m256i at = _mm256_add_epi32(_mm256_add_epi32(c, c), minusTwo);  // 2 * cell - 2
    const __m256i pair = _mm256_mask_i32gather_epi32(_mm256_and_si256(isFirst, firstZ), base, at,
                                                     _mm256_andnot_si256(isFirst, landed), 1);
    const __m256i z = _mm256_srli_epi32(pair, 16);
    const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(d, z)), _mm256_cvtepi32_ps(d));
    unsigned occluded = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(q, ratioV, _CMP_GT_OQ), _mm256_castsi256_ps(landed))));
    while (occluded != 0) {
      std::memset(dst + static_cast<size_t>(3) * (x + __builtin_ctz(occluded)), 0, 3);
      occluded &= occluded - 1;
    }
  }
  occludeRowPortable(t, cells + x, depth + x, count - x, dst + static_cast<size_t>(3) * x);
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

}  // namespace
#endif

void colourLandRow(ColourLandingRow& row) {
#ifdef TARNEL_COLOUR_ONTO_DEPTH_AVX2
  const uint64_t pixels = static_cast<uint64_t>(row.colourCols) * static_cast<uint64_t>(row.colourRows);
  if (haveAvx2() && row.colourStep == static_cast<size_t>(3) * row.colourCols &&
      pixels < (uint64_t{1} << 29)) {
    const bool withCoords = row.coords != nullptr, withNearest = row.nearest != nullptr;
    if (withCoords && withNearest)
      colourLandAvx2<true, true>(row);
    else if (withCoords)
      colourLandAvx2<true, false>(row);
    else if (withNearest)
      colourLandAvx2<false, true>(row);
    else
      colourLandAvx2<false, false>(row);
    return;
  }
#endif
  colourLandRowPortable(row);
}

void occludeRow(const OcclusionTest& test, const uint32_t* cells, const uint16_t* depth, int count,
                uint8_t* dst) {
#ifdef TARNEL_COLOUR_ONTO_DEPTH_AVX2
  if (haveAvx2() && test.cellCount < (1u << 29)) {
    occludeAvx2(test, cells, depth, count, dst);
    return;
  }
#endif
  occludeRowPortable(test, cells, depth, count, dst);
}

const char* colourOntoDepthKernel() {
#ifdef TARNEL_COLOUR_ONTO_DEPTH_AVX2
  if (haveAvx2()) return "avx2";
#endif
  return "portable";
}

}  // namespace tarnel
