// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Row kernels of colour onto depth: projection with the colour or the nearest-depth cells; colour with the
// occlusion test.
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
    uint8_t* const px = r.dst != nullptr ? r.dst + static_cast<size_t>(3) * x : nullptr;
    if (!(d - r.lo - 1u < r.span && project(r.table + 2 * x, static_cast<int>(d), X, Y))) {
      r.cells[x] = spare + static_cast<uint32_t>(x & 7);
      if (px != nullptr) px[0] = px[1] = px[2] = 0;
      if (r.coords != nullptr) r.coords[2 * x] = r.coords[2 * x + 1] = 0;
      continue;
    }
    const uint32_t cell = static_cast<uint32_t>(Y) * cols + static_cast<uint32_t>(X);
    r.cells[x] = cell;
    if (r.dst != nullptr) {
      const uint8_t* const src =
          r.colour + r.colourStep * static_cast<size_t>(Y) + static_cast<size_t>(3) * X;
      px[0] = src[0];
      px[1] = src[1];
      px[2] = src[2];
    }
    if (r.coords != nullptr) {
      r.coords[2 * x] = X;
      r.coords[2 * x + 1] = Y;
    }
    if (r.nearest != nullptr) r.nearest[cell] = std::min(r.nearest[cell], static_cast<uint16_t>(d));
    if (r.nearest == nullptr) {
      r.minY = std::min(r.minY, Y);
      r.maxY = std::max(r.maxY, Y);
    }
  }
}

}  // namespace

void colourLandRowPortable(ColourLandingRow& row) {
  if (row.nearest == nullptr) {
    row.minY = INT_MAX;
    row.maxY = INT_MIN;
  }
  landColourPixels(row, 0);
}

namespace {

// Whether a pixel of depth d on cell c lands and the occlusion test keeps it.
inline bool shown(const OcclusionTest& t, uint32_t c, int d) {
  return c < t.cellCount && !(d - t.zbuf[c] >= t.occlusionFrom[d]);
}

// colourOccludeRowPortable for pixel x.
inline void colourOccludePixel(const OcclusionTest& t, const ColourSource& s, const uint32_t* cells,
                               const int32_t* coords, const uint16_t* depth, int x, uint8_t* dst) {
  uint8_t* const px = dst + static_cast<size_t>(3) * x;
  const uint32_t c = cells[x];
  if (!shown(t, c, depth[x])) {
    px[0] = px[1] = px[2] = 0;
    return;
  }
  const uint8_t* const src =
      s.colour + s.step * static_cast<size_t>(coords[2 * x + 1]) + static_cast<size_t>(3) * coords[2 * x];
  px[0] = src[0];
  px[1] = src[1];
  px[2] = src[2];
}

// colourOccludePixel for a picture without row gaps, addressed by the cell.
inline void colourOccludeCell(const OcclusionTest& t, const uint8_t* colour, const uint32_t* cells,
                              const uint16_t* depth, int x, uint8_t* dst) {
  uint8_t* const px = dst + static_cast<size_t>(3) * x;
  const uint32_t c = cells[x];
  if (!shown(t, c, depth[x])) {
    px[0] = px[1] = px[2] = 0;
    return;
  }
  std::memcpy(px, colour + static_cast<size_t>(3) * c, 3);
}

}  // namespace

void colourOccludeRowPortable(const OcclusionTest& test, const ColourSource& source, const uint32_t* cells,
                              const int32_t* coords, const uint16_t* depth, int count, uint8_t* dst) {
  for (int x = 0; x < count; ++x) colourOccludePixel(test, source, cells, coords, depth, x, dst);
}

#ifdef TARNEL_COLOUR_ONTO_DEPTH_AVX2
namespace {

// nearest[cells[k]] = min(nearest[cells[k]], depth[k]) for k < count, in order.
inline void keepNearest(const uint32_t* cells, const uint16_t* depth, int count, uint16_t* nearest) {
#pragma GCC unroll 4
  for (int k = 0; k < count; ++k) nearest[cells[k]] = std::min(nearest[cells[k]], depth[k]);
}

// The same for pixels [from, to), a multiple of eight, skipping the groups of
// eight from `from` on of which none lands (landing[g] == 0): their spare
// cells are read by nobody.
inline void keepNearest(const uint32_t* cells, const uint16_t* depth, int from, int to,
                        const uint8_t* landing, uint16_t* nearest) {
  for (int g = 0; g < (to - from) >> 3; ++g)
    if (landing[g] != 0) keepNearest(cells + from + 8 * g, depth + from + 8 * g, 8, nearest);
}

// Four pixels a step, the projection as landRow's AVX2 kernel makes it (the
// double additions two pixels per vector, the landing test on the truncated
// values). The colours (without the occlusion filter) are four-byte copies,
// each overwritten by the next pixel's but the last; the picture's last pixel
// has no byte after it and is taken from a copy. The vector loop stops eight
// pixels before the end of the row. The nearest-depth cells are updated one
// by one after the row: neighbouring pixels often share a cell.
// Kept in one piece: the loop keeps its constants and its running row range
// in registers, which a split into helpers would pass through memory.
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
    const auto shiftOf = [shift, depth, x](int k) { return shift + size_t{2} * depth[x + k]; };
    const __m256d s01 = _mm256_set_m128d(_mm_loadu_pd(shiftOf(1)), _mm_loadu_pd(shiftOf(0)));
    const __m256d s23 = _mm256_set_m128d(_mm_loadu_pd(shiftOf(3)), _mm_loadu_pd(shiftOf(2)));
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
    if constexpr (!kNearest) {
      low = _mm_min_epi32(low, _mm_blendv_epi8(_mm_set1_epi32(INT_MAX), Y, lands));
      high = _mm_max_epi32(high, _mm_blendv_epi8(_mm_set1_epi32(INT_MIN), Y, lands));
    }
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
  _mm256_zeroupper();  // what follows may use the legacy encoding, which would wait on the upper halves
  low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
  low = _mm_min_epi32(low, _mm_shuffle_epi32(low, _MM_SHUFFLE(2, 3, 0, 1)));
  high = _mm_max_epi32(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
  high = _mm_max_epi32(high, _mm_shuffle_epi32(high, _MM_SHUFFLE(2, 3, 0, 1)));
  if constexpr (!kNearest) {
    r.minY = _mm_cvtsi128_si32(low);
    r.maxY = _mm_cvtsi128_si32(high);
  }
  if constexpr (kNearest) {
    // Spare cells take whatever the pixels that do not land bring; nobody reads them.
    keepNearest(cells, depth, x, nearest);
  }
  landColourPixels(r, x);
}

// (X, Y) of pixels k and k + 1 of row r truncated, as four 32-bit values.
__attribute__((target("avx2"))) inline __m128i projectPair(const ColourLandingRow& r, int k) {
  const __m256d s = _mm256_set_m128d(_mm_loadu_pd(r.shift + size_t{2} * r.depth[k + 1]),
                                     _mm_loadu_pd(r.shift + size_t{2} * r.depth[k]));
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(r.table + 2 * k), s));
}

// colourLandAvx2 without the colour, eight pixels a step: the projection's
// double arithmetic four pixels at a time as there, the landing test, the
// cells and the positions on all eight at once. Eight pixels without a depth
// in range are not projected at all.
// Kept in one piece: the loop keeps its constants and the chunk's landing
// flags in registers and on the stack, which a split would pass around.
template <bool kCoords, bool kNearest>
__attribute__((target("avx2"))) void landCellsAvx2(ColourLandingRow& r) {
  const uint16_t* const depth = r.depth;
  uint32_t* const cells = r.cells;
  [[maybe_unused]] int32_t* const coords = r.coords;
  [[maybe_unused]] uint16_t* const nearest = r.nearest;
  const __m256i bias = _mm256_set1_epi32(INT_MIN);  // unsigned comparison through signed
  const __m256i first = _mm256_set1_epi32(static_cast<int>(r.lo + 1u));
  const __m256i spanBiased = _mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(r.span)), bias);
  const __m256i width = _mm256_set1_epi32(r.colourCols);
  const __m256i lastColumn = _mm256_set1_epi32(r.colourCols - 1);
  const __m256i lastRow = _mm256_set1_epi32(r.colourRows - 1);
  const __m256i spare =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(r.colourCols) *
                                                          static_cast<uint32_t>(r.colourRows))),
                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256i low = _mm256_set1_epi32(INT_MAX), high = _mm256_set1_epi32(INT_MIN);
  // Per group of eight pixels of the current chunk: whether any lands.
  constexpr int kChunk = 512;
  uint8_t landing[kChunk / 8];
  int x = 0, chunk = 0;
  for (; x + 8 <= r.count; x += 8) {
    if constexpr (kNearest) {
      if (x - chunk == kChunk) {
        keepNearest(cells, depth, chunk, x, landing, nearest);
        chunk = x;
      }
    }
    const __m256i d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + x)));
    // lo < d <= lo + span, i.e. d - (lo + 1) < span unsigned.
    const __m256i inRange =
        _mm256_cmpgt_epi32(spanBiased, _mm256_xor_si256(_mm256_sub_epi32(d, first), bias));
    if (_mm256_testz_si256(inRange, inRange)) {  // no depth in range (a hole): nothing to project
      if constexpr (kCoords) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x), _mm256_setzero_si256());
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x + 8), _mm256_setzero_si256());
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + x), spare);
      if constexpr (kNearest) landing[(x - chunk) >> 3] = 0;
      continue;
    }
    // Pixels 0, 1, 4, 5 | 2, 3, 6, 7 as (X, Y) pairs, then X and Y of pixels 0 .. 3 | 4 .. 7.
    const __m256 a = _mm256_castsi256_ps(_mm256_set_m128i(projectPair(r, x + 4), projectPair(r, x)));
    const __m256 b = _mm256_castsi256_ps(_mm256_set_m128i(projectPair(r, x + 6), projectPair(r, x + 2)));
    const __m256i X = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i Y = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(X, lastColumn), X),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(Y, lastRow), Y));
    const __m256i lands = _mm256_and_si256(inside, inRange);
    if constexpr (kCoords) {
      const __m256i xy03 = _mm256_and_si256(_mm256_unpacklo_epi32(X, Y), _mm256_unpacklo_epi32(lands, lands));
      const __m256i xy47 = _mm256_and_si256(_mm256_unpackhi_epi32(X, Y), _mm256_unpackhi_epi32(lands, lands));
      // xy03: pixels 0, 1 | 4, 5; xy47: pixels 2, 3 | 6, 7.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x),
                          _mm256_permute2x128_si256(xy03, xy47, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coords + 2 * x + 8),
                          _mm256_permute2x128_si256(xy03, xy47, 0x31));
    }
    if constexpr (!kNearest) {
      low = _mm256_min_epi32(low, _mm256_blendv_epi8(_mm256_set1_epi32(INT_MAX), Y, lands));
      high = _mm256_max_epi32(high, _mm256_blendv_epi8(_mm256_set1_epi32(INT_MIN), Y, lands));
    }
    const __m256i cell = _mm256_add_epi32(_mm256_mullo_epi32(Y, width), X);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(cells + x), _mm256_blendv_epi8(spare, cell, lands));
    if constexpr (kNearest) landing[(x - chunk) >> 3] = !_mm256_testz_si256(lands, lands);
  }
  __m128i low4 = _mm_min_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  __m128i high4 = _mm_max_epi32(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
  _mm256_zeroupper();  // what follows may use the legacy encoding, which would wait on the upper halves
  low4 = _mm_min_epi32(low4, _mm_shuffle_epi32(low4, _MM_SHUFFLE(1, 0, 3, 2)));
  low4 = _mm_min_epi32(low4, _mm_shuffle_epi32(low4, _MM_SHUFFLE(2, 3, 0, 1)));
  high4 = _mm_max_epi32(high4, _mm_shuffle_epi32(high4, _MM_SHUFFLE(1, 0, 3, 2)));
  high4 = _mm_max_epi32(high4, _mm_shuffle_epi32(high4, _MM_SHUFFLE(2, 3, 0, 1)));
  if constexpr (!kNearest) {
    r.minY = _mm_cvtsi128_si32(low4);
    r.maxY = _mm_cvtsi128_si32(high4);
  }
  if constexpr (kNearest) {
    // Spare cells take whatever the pixels that do not land bring; nobody reads them.
    keepNearest(cells, depth, chunk, x, landing, nearest);
  }
  landColourPixels(r, x);
}

// Eight pixels a step in two halves of four. A half whose landing cells lie
// within four cells of its smallest one (neighbouring depth pixels land on
// neighbouring colour pixels: the usual case), with eight cells of the
// z-buffer and 16 bytes of the picture from there on inside them, takes its
// four z-buffer values from one 16-byte load and its colours from another,
// each spread by a byte shuffle; the shuffle gives zero for the pixels that do
// not land or that the test (in float, as the plain loop divides) occludes.
// Each half stores 16 bytes of which the next store overwrites the last four,
// so the vector loop stops ten pixels before the end of the row. A half whose
// cells spread further goes pixel by pixel.
__attribute__((target("avx2"))) void colourOccludeAvx2(const OcclusionTest& t, const ColourSource& s,
                                                       const uint32_t* cells, const int32_t* coords,
                                                       const uint16_t* depth, int count, uint8_t* dst) {
  const __m256i bias = _mm256_set1_epi32(INT_MIN);
  const __m256i limit = _mm256_set1_epi32(static_cast<int>(t.cellCount ^ 0x80000000u));
  const __m256i allOnes = _mm256_set1_epi32(-1);
  const __m256i four = _mm256_set1_epi32(4);
  const __m256i black = _mm256_set1_epi32(0x80);  // a shuffle index that gives zero
  // Bytes 2 * offset and 2 * offset + 1 into the low half of each lane, zero above.
  const __m256i zPair = _mm256_set1_epi32(static_cast<int>(0x80800100u));
  // Byte j < 12 of a half: pixel j / 3's index (three times its offset) plus j % 3; the last four give zero.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -128, -128, -128, -128, 0, 0,
                                          0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -128, -128, -128, -128);
  const __m256i within = _mm256_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, -128, -128, -128, -128, 0, 1, 2,
                                          0, 1, 2, 0, 1, 2, 0, 1, 2, -128, -128, -128, -128);
  const __m256 ratioV = _mm256_set1_ps(t.ratio);
  const uint8_t* const colour = s.colour;
  const uint16_t* const zbuf = t.zbuf;
  // Both loads of a half fit when its smallest cell is at most cellCount - 8.
  const uint32_t loadLimit = t.cellCount - 8u;
  const auto source = [&](uint32_t from, bool near, bool& fits) {
    fits = near && (from <= loadLimit || from == ~0u);  // all ones: nothing lands, nothing is read
    return fits && from != ~0u ? from : 0u;
  };
  int x = 0;
  for (; x + 10 <= count; x += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells + x));
    const __m256i lands = _mm256_cmpgt_epi32(limit, _mm256_xor_si256(c, bias));
    if (_mm256_testz_si256(lands, lands)) {  // none lands (a hole, depths out of range): all black
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(3) * x), _mm_setzero_si128());
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(3) * x + 12),
                       _mm_setzero_si128());
      continue;
    }
    // Per half: the smallest landing cell (all ones when none lands) and each pixel's offset from it.
    const __m256i held = _mm256_or_si256(c, _mm256_xor_si256(lands, allOnes));
    __m256i from = _mm256_min_epu32(held, _mm256_shuffle_epi32(held, _MM_SHUFFLE(1, 0, 3, 2)));
    from = _mm256_min_epu32(from, _mm256_shuffle_epi32(from, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256i offset = _mm256_and_si256(_mm256_sub_epi32(c, from), lands);
    const unsigned near = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(offset, four), offset)));
    bool fits0, fits1;
    const uint32_t at0 =
        source(static_cast<uint32_t>(_mm256_cvtsi256_si32(from)), (near & 0xFFFFu) == 0xFFFFu, fits0);
    const uint32_t at1 =
        source(static_cast<uint32_t>(_mm256_extract_epi32(from, 4)), (near >> 16) == 0xFFFFu, fits1);
    const __m256i offset2 = _mm256_add_epi32(offset, offset);
    const __m256i zIndex = _mm256_add_epi32(_mm256_or_si256(offset2, _mm256_slli_epi32(offset2, 8)), zPair);
    const __m256i z = _mm256_shuffle_epi8(_mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(zbuf + at1),
                                                              reinterpret_cast<const __m128i*>(zbuf + at0)),
                                          zIndex);
    const __m256i d = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + x)));
    const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(d, z)), _mm256_cvtepi32_ps(d));
    const __m256i occluded = _mm256_castps_si256(_mm256_cmp_ps(q, ratioV, _CMP_GT_OQ));
    const __m256i shown = _mm256_andnot_si256(occluded, lands);
    const __m256i index3 =
        _mm256_or_si256(_mm256_add_epi32(offset2, offset), _mm256_andnot_si256(shown, black));
    const __m256i index = _mm256_add_epi8(_mm256_shuffle_epi8(index3, spread), within);
    const __m256i colours = _mm256_shuffle_epi8(
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(colour + static_cast<size_t>(3) * at1),
                            reinterpret_cast<const __m128i*>(colour + static_cast<size_t>(3) * at0)),
        index);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(3) * x),
                     _mm256_castsi256_si128(colours));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(3) * x + 12),
                     _mm256_extracti128_si256(colours, 1));
    if (!fits0)
      for (int k = 0; k < 4; ++k) colourOccludeCell(t, colour, cells, depth, x + k, dst);
    if (!fits1)
      for (int k = 4; k < 8; ++k) colourOccludeCell(t, colour, cells, depth, x + k, dst);
  }
  _mm256_zeroupper();
  for (; x < count; ++x) colourOccludePixel(t, s, cells, coords, depth, x, dst);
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
    if (row.dst == nullptr) {
      if (withCoords && withNearest)
        landCellsAvx2<true, true>(row);
      else if (withCoords)
        landCellsAvx2<true, false>(row);
      else if (withNearest)
        landCellsAvx2<false, true>(row);
      else
        landCellsAvx2<false, false>(row);
    } else if (withCoords && withNearest) {
      colourLandAvx2<true, true>(row);
    } else if (withCoords) {
      colourLandAvx2<true, false>(row);
    } else if (withNearest) {
      colourLandAvx2<false, true>(row);
    } else {
      colourLandAvx2<false, false>(row);
    }
    return;
  }
#endif
  colourLandRowPortable(row);
}

void colourOccludeRow(const OcclusionTest& test, const ColourSource& source, const uint32_t* cells,
                      const int32_t* coords, const uint16_t* depth, int count, uint8_t* dst) {
#ifdef TARNEL_COLOUR_ONTO_DEPTH_AVX2
  if (haveAvx2() && test.cellCount >= 8 && test.cellCount < (1u << 29) &&
      source.step == static_cast<size_t>(3) * source.cols) {
    colourOccludeAvx2(test, source, cells, coords, depth, count, dst);
    return;
  }
#endif
  colourOccludeRowPortable(test, source, cells, coords, depth, count, dst);
}

const char* colourOntoDepthKernel() {
#ifdef TARNEL_COLOUR_ONTO_DEPTH_AVX2
  if (haveAvx2()) return "avx2";
#endif
  return "portable";
}

}  // namespace tarnel
