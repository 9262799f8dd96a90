// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR onto colour on one thread, through the colour cells the depth pixels land on.
#include "registration/LandingGrid.h"

#include <algorithm>
#include <cstring>

#include "registration/ProjectRow.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_LANDING_AVX2 1
#endif

namespace tarnel {

namespace {

// Columns [c0, cols - 1) of one colour row from grid rows `a` (its own) and
// `b` (the next), then the last column.
template <class Key>
void resolveColumns(const Key* a, const Key* b, int c0, int cols, int bits, unsigned lo, const uint16_t* ir,
                    uint16_t* depth, uint16_t* irOut) {
  const Key none = ~Key(0);
  const Key indexMask = (Key(1) << bits) - 1;
  for (int c = c0; c < cols - 1; ++c) {
    const Key k = std::min(std::min(a[c], a[c + 1]), std::min(b[c], b[c + 1]));
    if (k == none) {
      depth[c] = irOut[c] = 0;
      continue;
    }
    depth[c] = static_cast<uint16_t>((k >> bits) + lo + 1);
    irOut[c] = ir[k & indexMask];
  }
  depth[cols - 1] = irOut[cols - 1] = 0;
}

template <class Key>
void resolveRows(const Key* grid, int cols, int rows, int r0, int r1, int bits, unsigned lo, const uint16_t* ir,
                 uint16_t* depthOut, uint16_t* irOut) {
  const size_t width = static_cast<size_t>(cols);
  for (int r = r0; r < r1; ++r) {
    uint16_t* const depth = depthOut + r * width;
    uint16_t* const irRow = irOut + r * width;
    if (r == rows - 1) {  // the plain loop never writes the last row
      std::fill_n(depth, width, uint16_t(0));
      std::fill_n(irRow, width, uint16_t(0));
      continue;
    }
    const Key* const a = grid + r * width;
    resolveColumns(a, a + width, 0, cols, bits, lo, ir, depth, irRow);
  }
}

#ifdef TARNEL_LANDING_AVX2
// Eight colour pixels a step; IR gathered by index. The gather reads 32 bits,
// the wanted value and the next: the last depth pixel's value, which has no
// next inside the image, is filled in from a register instead.
__attribute__((target("avx2"))) void resolveRowsAvx2(const uint32_t* grid, int cols, int rows, int r0, int r1,
                                                     int bits, unsigned lo, const uint16_t* ir, size_t pixels,
                                                     uint16_t* depthOut, uint16_t* irOut) {
  const size_t width = static_cast<size_t>(cols);
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i indexMask = _mm256_set1_epi32(static_cast<int>((1u << bits) - 1u));
  const __m256i first = _mm256_set1_epi32(static_cast<int>(lo + 1u));
  const __m256i last = _mm256_set1_epi32(static_cast<int>(pixels - 1));
  const __m256i lastIr = _mm256_set1_epi32(ir[pixels - 1]);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m128i shift = _mm_cvtsi32_si128(bits);
  const int* const irWords = reinterpret_cast<const int*>(ir);
  for (int r = r0; r < r1; ++r) {
    uint16_t* const depth = depthOut + r * width;
    uint16_t* const irRow = irOut + r * width;
    if (r == rows - 1) {
      std::fill_n(depth, width, uint16_t(0));
      std::fill_n(irRow, width, uint16_t(0));
      continue;
    }
    const uint32_t* const a = grid + r * width;
    const uint32_t* const b = a + width;
    int c = 0;
    for (; c + 9 <= cols; c += 8) {  // reads columns c .. c + 8
      const __m256i ka = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + c)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + c + 1)));
      const __m256i kb = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + c)),
                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + c + 1)));
      const __m256i k = _mm256_min_epu32(ka, kb);
      const __m256i reached = _mm256_xor_si256(_mm256_cmpeq_epi32(k, ones), ones);
      const __m256i d = _mm256_and_si256(_mm256_add_epi32(_mm256_srl_epi32(k, shift), first), reached);
      const __m256i index = _mm256_and_si256(k, indexMask);
      const __m256i atLast = _mm256_and_si256(_mm256_cmpeq_epi32(index, last), reached);
      const __m256i gathered =
          _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), irWords, index, _mm256_andnot_si256(atLast, reached), 2);
      const __m256i irs = _mm256_blendv_epi8(_mm256_and_si256(gathered, low16), lastIr, atLast);
      // Per 128-bit half: four depths, four IR values; then depths 0-7, IR 0-7.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(d, irs), _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(depth + c), _mm256_castsi256_si128(packed));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(irRow + c), _mm256_extracti128_si256(packed, 1));
    }
    resolveColumns(a, b, c, cols, bits, lo, ir, depth, irRow);
  }
}

bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace

int LandingGrid::indexBits(size_t pixels) {
  int bits = 1;
  while (bits < 64 && (pixels >> bits) != 0) ++bits;
  return bits;
}

void resolveLandingsPortable(const uint32_t* grid, int cols, int rows, int r0, int r1, int bits, unsigned lo,
                             const uint16_t* ir, size_t, uint16_t* depthOut, uint16_t* irOut) {
  resolveRows(grid, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
}

void resolveLandingsPortable(const uint64_t* grid, int cols, int rows, int r0, int r1, int bits, unsigned lo,
                             const uint16_t* ir, size_t, uint16_t* depthOut, uint16_t* irOut) {
  resolveRows(grid, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
}

void resolveLandings(const uint32_t* grid, int cols, int rows, int r0, int r1, int bits, unsigned lo,
                     const uint16_t* ir, size_t pixels, uint16_t* depthOut, uint16_t* irOut) {
#ifdef TARNEL_LANDING_AVX2
  if (haveAvx2() && pixels > 0) {
    resolveRowsAvx2(grid, cols, rows, r0, r1, bits, lo, ir, pixels, depthOut, irOut);
    return;
  }
#endif
  resolveRows(grid, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
}

template <class Key>
void LandingGrid::run(const cv::Mat& depth, const uint16_t* ir, const cv::Mat& table, const double* shift,
                      unsigned lo, unsigned span, int cols, int rows, int bits, std::vector<Key>& grid,
                      uint16_t* depthOut, uint16_t* irOut) {
  const int dRows = depth.rows, dCols = depth.cols;
  const size_t cellCount = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  grid.assign(cellCount + 8, ~Key(0));
  cells_.resize(static_cast<size_t>(dCols));
  values_.resize(static_cast<size_t>(dCols));
  Key* const g = grid.data();
  const uint32_t* const cells = cells_.data();
  const uint32_t* const values = values_.data();
  // Pixels that do not land leave their key in a spare cell, which nothing reads.
  for (int y = 0; y < dRows; ++y) {
    const uint32_t base = static_cast<uint32_t>(y) * static_cast<uint32_t>(dCols);
    if constexpr (sizeof(Key) == 4) {
      landRow(depth.ptr<uint16_t>(y), table.ptr<double>(y), shift, dCols, cols, rows, lo, span, cells_.data(),
              values_.data(), bits, base);
      for (int x = 0; x < dCols; ++x) {
        Key& held = g[cells[x]];
        held = values[x] < held ? values[x] : held;
      }
    } else {
      landRow(depth.ptr<uint16_t>(y), table.ptr<double>(y), shift, dCols, cols, rows, lo, span, cells_.data(),
              values_.data());
      for (int x = 0; x < dCols; ++x) {
        const Key key = static_cast<Key>(values[x]) << bits | (static_cast<Key>(base) + static_cast<Key>(x));
        Key& held = g[cells[x]];
        held = key < held ? key : held;
      }
    }
  }
  const size_t pixels = static_cast<size_t>(dRows) * static_cast<size_t>(dCols);
  if constexpr (sizeof(Key) == 4)
    resolveLandings(g, cols, rows, 0, rows, bits, lo, ir, pixels, depthOut, irOut);
  else
    resolveLandingsPortable(g, cols, rows, 0, rows, bits, lo, ir, pixels, depthOut, irOut);
}

void LandingGrid::splat(const cv::Mat& depth, const cv::Mat& ir, const cv::Mat& table, const double* shift,
                        unsigned lo, unsigned span, int cols, int rows, uint16_t* depthOut, uint16_t* irOut) {
  CV_Assert(depth.type() == CV_16UC1 && ir.type() == CV_16UC1 && ir.size() == depth.size());
  CV_Assert(table.type() == CV_64FC2 && table.size() == depth.size());
  CV_Assert(cols > 0 && rows > 0);
  const size_t pixels = depth.total();
  CV_Assert(static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows) + 8 <= UINT32_MAX && pixels < UINT32_MAX);
  const uint16_t* irPixels = ir.ptr<uint16_t>(0);
  if (!ir.isContinuous()) {
    irPacked_.resize(pixels);
    for (int y = 0; y < ir.rows; ++y)
      std::memcpy(&irPacked_[static_cast<size_t>(y) * ir.cols], ir.ptr<uint16_t>(y), sizeof(uint16_t) * ir.cols);
    irPixels = irPacked_.data();
  }
  const int bits = indexBits(pixels);
  if (bits <= 31 && span <= (1u << (32 - bits)))
    run(depth, irPixels, table, shift, lo, span, cols, rows, bits, narrow_, depthOut, irOut);
  else
    run(depth, irPixels, table, shift, lo, span, cols, rows, 32, wide_, depthOut, irOut);
}

}  // namespace tarnel
