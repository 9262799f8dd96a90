// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR onto colour through the colour cells the depth pixels land on.
#include "registration/LandingGrid.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "registration/ProjectRow.h"
#include "registration/StripeWorkers.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_LANDING_AVX2 1
#endif

namespace tarnel {

namespace {

// The smallest key of the four cells around cell `at` (its own, the next
// column, and the same two one grid row below) over all grids.
template <class Key>
Key smallestAround(const Key* const* grids, int gridCount, size_t at, size_t width) {
  Key k = ~Key(0);
  for (int g = 0; g < gridCount; ++g) {
    const Key* const a = grids[g] + at;
    k = std::min(k, std::min(std::min(a[0], a[1]), std::min(a[width], a[width + 1])));
  }
  return k;
}

// Columns [c0, cols - 1) of colour row r, then the last column.
template <class Key>
void resolveColumns(const Key* const* grids, int gridCount, size_t width, int r, int c0, int bits, unsigned lo,
                    const uint16_t* ir, uint16_t* depth, uint16_t* irOut) {
  const Key none = ~Key(0);
  const Key indexMask = (Key(1) << bits) - 1;
  const size_t row = static_cast<size_t>(r) * width;
  for (size_t c = static_cast<size_t>(c0); c + 1 < width; ++c) {
    const Key k = smallestAround(grids, gridCount, row + c, width);
    if (k == none) {
      depth[c] = irOut[c] = 0;
      continue;
    }
    depth[c] = static_cast<uint16_t>((k >> bits) + lo + 1);
    irOut[c] = ir[k & indexMask];
  }
  depth[width - 1] = irOut[width - 1] = 0;
}

template <class Key>
void resolveRows(const Key* const* grids, int gridCount, int cols, int rows, int r0, int r1, int bits, unsigned lo,
                 const uint16_t* ir, uint16_t* depthOut, uint16_t* irOut) {
  const size_t width = static_cast<size_t>(cols);
  for (int r = r0; r < r1; ++r) {
    uint16_t* const depth = depthOut + r * width;
    uint16_t* const irRow = irOut + r * width;
    if (r == rows - 1) {  // the plain loop never writes the last row
      std::fill_n(depth, width, uint16_t(0));
      std::fill_n(irRow, width, uint16_t(0));
      continue;
    }
    resolveColumns(grids, gridCount, width, r, 0, bits, lo, ir, depth, irRow);
  }
}

#ifdef TARNEL_LANDING_AVX2
// Eight colour pixels a step; IR gathered by index. The gather reads 32 bits,
// the wanted value and the next: the last depth pixel's value, which has no
// next inside the image, is filled in from a register instead.
__attribute__((target("avx2"))) void resolveRowsAvx2(const uint32_t* const* grids, int gridCount, int cols, int rows,
                                                     int r0, int r1, int bits, unsigned lo, const uint16_t* ir,
                                                     size_t pixels, uint16_t* depthOut, uint16_t* irOut) {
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
    const size_t row = static_cast<size_t>(r) * width;
    size_t c = 0;
    for (; c + 9 <= width; c += 8) {  // reads columns c .. c + 8 of rows r and r + 1
      __m256i k = ones;
      for (int g = 0; g < gridCount; ++g) {
        const uint32_t* const a = grids[g] + row + c;
        const __m256i ka = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 1)));
        const __m256i kb = _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + width)),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + width + 1)));
        k = _mm256_min_epu32(k, _mm256_min_epu32(ka, kb));
      }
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
    resolveColumns(grids, gridCount, width, r, static_cast<int>(c), bits, lo, ir, depth, irRow);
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

void resolveLandingsPortable(const uint32_t* const* grids, int gridCount, int cols, int rows, int r0, int r1,
                             int bits, unsigned lo, const uint16_t* ir, size_t, uint16_t* depthOut,
                             uint16_t* irOut) {
  resolveRows(grids, gridCount, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
}

void resolveLandingsPortable(const uint64_t* const* grids, int gridCount, int cols, int rows, int r0, int r1,
                             int bits, unsigned lo, const uint16_t* ir, size_t, uint16_t* depthOut,
                             uint16_t* irOut) {
  resolveRows(grids, gridCount, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
}

void resolveLandings(const uint32_t* const* grids, int gridCount, int cols, int rows, int r0, int r1, int bits,
                     unsigned lo, const uint16_t* ir, [[maybe_unused]] size_t pixels, uint16_t* depthOut,
                     uint16_t* irOut) {
#ifdef TARNEL_LANDING_AVX2
  if (haveAvx2() && pixels > 0) {
    resolveRowsAvx2(grids, gridCount, cols, rows, r0, r1, bits, lo, ir, pixels, depthOut, irOut);
    return;
  }
#endif
  resolveRows(grids, gridCount, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
}

template <class Key>
void LandingGrid::run(const cv::Mat& depth, const uint16_t* ir, const cv::Mat& table, const double* shift,
                      unsigned lo, unsigned span, int cols, int rows, int bits, std::vector<std::vector<Key>>& grids,
                      uint16_t* depthOut, uint16_t* irOut, StripeWorkers* workers, cv::Mat* coords, int maxParts) {
  constexpr bool kNarrow = sizeof(Key) == 4;
  const int dRows = depth.rows, dCols = depth.cols;
  const size_t cellCount = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  const size_t pixels = static_cast<size_t>(dRows) * static_cast<size_t>(dCols);
  const int parts =
      workers != nullptr ? std::max(1, std::min({workers->helpers() + 1, maxParts, kMaxParts, dRows, rows})) : 1;
  if (grids.size() < static_cast<size_t>(parts)) grids.resize(static_cast<size_t>(parts));
  if (cells_.size() < static_cast<size_t>(parts)) {
    cells_.resize(static_cast<size_t>(parts));
    values_.resize(static_cast<size_t>(parts));
  }
  const Key* grid[kMaxParts];
  for (int p = 0; p < parts; ++p) {
    grids[p].resize(cellCount + 8);
    cells_[p].resize(static_cast<size_t>(dCols));
    values_[p].resize(static_cast<size_t>(dCols));
    grid[p] = grids[p].data();
  }

  // Pass 1: part p lands depth rows [dRows * p / parts, dRows * (p + 1) / parts)
  // in grid p. Pixels that do not land leave their key in a spare cell, which
  // nothing reads. A grid is filled only over the rows its landings reach and
  // one more on either side, which is what pass 2 reads of it.
  int landLo[kMaxParts], landHi[kMaxParts];  // landing rows of each part, empty when lo > hi
  const auto land = [&](int p) {
    Key* const g = grids[p].data();
    const size_t width = static_cast<size_t>(cols);
    const auto fill = [&](int r0, int r1) {
      if (r0 < r1) std::fill(g + width * r0, g + width * r1, ~Key(0));
    };
    int low = INT_MAX, high = INT_MIN;  // landing rows so far; rows [low - 1, high + 1] are filled
    LandedRow out{cells_[p].data(), values_[p].data()};
    out.keyBits = kNarrow ? bits : -1;
    const uint32_t* const cells = out.cells;
    const uint32_t* const values = out.values;
    for (int y = dRows * p / parts, y1 = dRows * (p + 1) / parts; y < y1; ++y) {
      const uint32_t base = static_cast<uint32_t>(y) * static_cast<uint32_t>(dCols);
      out.coords = coords != nullptr ? coords->ptr<int32_t>(y) : nullptr;
      out.keyBase = base;
      landRow(depth.ptr<uint16_t>(y), table.ptr<double>(y), shift, dCols, cols, rows, lo, span, out);
      if (out.minY > out.maxY) continue;  // nothing lands: only spare cells
      const int from = std::max(std::min(low, out.minY) - 1, 0), to = std::min(std::max(high, out.maxY) + 2, rows);
      if (low > high) {
        fill(from, to);
      } else {
        fill(from, std::max(low - 1, 0));
        fill(std::min(high + 2, rows), to);
      }
      low = std::min(low, out.minY);
      high = std::max(high, out.maxY);
      if constexpr (kNarrow) {
        for (int x = 0; x < dCols; ++x) {
          Key& held = g[cells[x]];
          held = values[x] < held ? values[x] : held;
        }
      } else {
        for (int x = 0; x < dCols; ++x) {
          const Key key = static_cast<Key>(values[x]) << bits | (static_cast<Key>(base) + static_cast<Key>(x));
          Key& held = g[cells[x]];
          held = key < held ? key : held;
        }
      }
    }
    landLo[p] = low;
    landHi[p] = high;
  };
  // Pass 2: part b writes colour rows [rows * b / parts, rows * (b + 1) / parts).
  // Colour row r reads grid rows r and r + 1: a grid takes part where its
  // landings reach one of them, i.e. landLo - 1 <= r <= landHi.
  const auto takes = [&](int q, int row) {
    return landLo[q] <= landHi[q] && landLo[q] - 1 <= row && row <= landHi[q];
  };
  const auto resolve = [&](int b) {
    const int r1 = rows * (b + 1) / parts;
    for (int r = rows * b / parts; r < r1;) {
      const Key* taking[kMaxParts];
      int count = 0;
      for (int q = 0; q < parts; ++q)
        if (takes(q, r)) taking[count++] = grid[q];
      // The run of rows with the same grids.
      int end = r + 1;
      while (end < r1) {
        bool same = true;
        for (int q = 0; q < parts; ++q) same = same && takes(q, end) == takes(q, r);
        if (!same) break;
        ++end;
      }
      if constexpr (kNarrow)
        resolveLandings(taking, count, cols, rows, r, end, bits, lo, ir, pixels, depthOut, irOut);
      else
        resolveLandingsPortable(taking, count, cols, rows, r, end, bits, lo, ir, pixels, depthOut, irOut);
      r = end;
    }
  };
  if (parts == 1) {
    land(0);
    resolve(0);
    return;
  }
  // Closures of one reference each, which std::function keeps without an allocation.
  workers->run(parts, [&land](int p) { land(p); });
  workers->run(parts, [&resolve](int b) { resolve(b); });
}

void LandingGrid::splat(const cv::Mat& depth, const cv::Mat& ir, const cv::Mat& table, const double* shift,
                        unsigned lo, unsigned span, int cols, int rows, uint16_t* depthOut, uint16_t* irOut,
                        StripeWorkers* workers, cv::Mat* coords, int maxParts) {
  CV_Assert(depth.type() == CV_16UC1 && ir.type() == CV_16UC1 && ir.size() == depth.size());
  CV_Assert(table.type() == CV_64FC2 && table.size() == depth.size());
  CV_Assert(coords == nullptr || (coords->type() == CV_32SC2 && coords->size() == depth.size()));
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
    run(depth, irPixels, table, shift, lo, span, cols, rows, bits, narrow_, depthOut, irOut, workers, coords, maxParts);
  else
    run(depth, irPixels, table, shift, lo, span, cols, rows, 32, wide_, depthOut, irOut, workers, coords, maxParts);
}

}  // namespace tarnel
