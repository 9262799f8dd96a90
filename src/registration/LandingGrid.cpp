// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Depth and IR onto colour through the colour cells the depth pixels land on.
#include "registration/LandingGrid.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/Log.h"
#include "registration/ProjectRow.h"
#include "registration/StripeWorkers.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARNEL_LANDING_AVX2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define TARNEL_LANDING_NEON 1
#define TARNEL_NEON_TARGET
#elif defined(__arm__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
// 32-bit ARM built for a baseline without NEON (Debian's armhf: VFPv3-D16):
// the kernel alone is compiled for NEON and taken where the processor has it.
#include <arm_neon.h>
#include <sys/auxv.h>
#define TARNEL_LANDING_NEON 1
#define TARNEL_LANDING_NEON_HWCAP 1
#define TARNEL_NEON_TARGET __attribute__((target("fpu=neon")))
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
void resolveColumns(const Key* const* grids, int gridCount, size_t width, int r, int c0, int bits,
                    unsigned lo, const uint16_t* ir, uint16_t* depth, uint16_t* irOut) {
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
void resolveRows(const Key* const* grids, int gridCount, int cols, int rows, int r0, int r1, int bits,
                 unsigned lo, const uint16_t* ir, uint16_t* depthOut, uint16_t* irOut) {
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
__attribute__((target("avx2"))) void resolveRowsAvx2(const uint32_t* const* grids, int gridCount, int cols,
                                                     int rows, int r0, int r1, int bits, unsigned lo,
                                                     const uint16_t* ir, size_t pixels, uint16_t* depthOut,
                                                     uint16_t* irOut) {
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
        const __m256i kb =
            _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + width)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + width + 1)));
        k = _mm256_min_epu32(k, _mm256_min_epu32(ka, kb));
      }
      const __m256i reached = _mm256_xor_si256(_mm256_cmpeq_epi32(k, ones), ones);
      const __m256i d = _mm256_and_si256(_mm256_add_epi32(_mm256_srl_epi32(k, shift), first), reached);
      const __m256i index = _mm256_and_si256(k, indexMask);
      const __m256i atLast = _mm256_and_si256(_mm256_cmpeq_epi32(index, last), reached);
      const __m256i gathered = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), irWords, index,
                                                           _mm256_andnot_si256(atLast, reached), 2);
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

#ifdef TARNEL_LANDING_NEON
// resolveRowsAvx2 with 128-bit registers, eight colour pixels a step in two
// vectors. NEON has no gather: the IR values are read one by one.
TARNEL_NEON_TARGET void resolveRowsNeon(const uint32_t* const* grids, int gridCount, int cols, int rows,
                                        int r0, int r1, int bits, unsigned lo, const uint16_t* ir,
                                        uint16_t* depthOut, uint16_t* irOut) {
  const size_t width = static_cast<size_t>(cols);
  const uint32_t none = ~0u;
  const uint32_t mask = (1u << bits) - 1u;
  const uint32x4_t ones = vdupq_n_u32(none);
  const uint32x4_t first = vdupq_n_u32(lo + 1u);
  const int32x4_t shift = vdupq_n_s32(-bits);  // a negative count shifts right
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
      uint32x4_t k0 = ones, k1 = ones;
      for (int g = 0; g < gridCount; ++g) {
        const uint32_t* const a = grids[g] + row + c;
        const uint32_t* const b = a + width;
        k0 = vminq_u32(k0, vminq_u32(vminq_u32(vld1q_u32(a), vld1q_u32(a + 1)),
                                     vminq_u32(vld1q_u32(b), vld1q_u32(b + 1))));
        k1 = vminq_u32(k1, vminq_u32(vminq_u32(vld1q_u32(a + 4), vld1q_u32(a + 5)),
                                     vminq_u32(vld1q_u32(b + 4), vld1q_u32(b + 5))));
      }
      const uint32x4_t d0 = vbicq_u32(vaddq_u32(vshlq_u32(k0, shift), first), vceqq_u32(k0, ones));
      const uint32x4_t d1 = vbicq_u32(vaddq_u32(vshlq_u32(k1, shift), first), vceqq_u32(k1, ones));
      vst1q_u16(depth + c, vcombine_u16(vmovn_u32(d0), vmovn_u32(d1)));
      uint32_t keys[8];
      vst1q_u32(keys, k0);
      vst1q_u32(keys + 4, k1);
      for (int i = 0; i < 8; ++i) irRow[c + i] = keys[i] == none ? uint16_t(0) : ir[keys[i] & mask];
    }
    resolveColumns(grids, gridCount, width, r, static_cast<int>(c), bits, lo, ir, depth, irRow);
  }
}

// Runs the NEON pass once against the plain one on two small grids of keys
// (none, the first and the last depth pixel, the largest offsets, others):
// a kernel that disagrees never writes a picture.
bool neonAgrees() {
  constexpr int kCols = 19, kRows = 4, kGrids = 2;  // two steps of eight and a tail per row
  constexpr size_t kPixels = 37;
  constexpr int kBits = 6;
  constexpr size_t kCells = static_cast<size_t>(kCols) * kRows;
  uint32_t cells[kGrids][kCells + 8];
  uint16_t ir[kPixels];
  uint32_t x = 0x2545F491u;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  };
  for (auto& v : ir) v = static_cast<uint16_t>(next());
  for (auto& grid : cells) {
    for (auto& k : grid) {
      const uint32_t pick = next();
      const uint32_t index = pick % 4 == 0 ? 0u : pick % 4 == 1 ? uint32_t(kPixels - 1) : pick % kPixels;
      const uint32_t offset = (pick >> 4) % 3 == 0 ? (1u << (32 - kBits)) - 1u : (pick >> 6) % 4096;
      k = (pick >> 2) % 5 == 0 ? ~0u : offset << kBits | index;
    }
  }
  const uint32_t* grids[kGrids] = {cells[0], cells[1]};
  uint16_t depth[2][kCells], irOut[2][kCells];
  std::memset(depth, 0, sizeof depth);
  std::memset(irOut, 0, sizeof irOut);
  resolveRowsNeon(grids, kGrids, kCols, kRows, 0, kRows, kBits, 0, ir, depth[0], irOut[0]);
  resolveRows(grids, kGrids, kCols, kRows, 0, kRows, kBits, 0u, ir, depth[1], irOut[1]);
  return std::memcmp(depth[0], depth[1], sizeof depth[0]) == 0 &&
         std::memcmp(irOut[0], irOut[1], sizeof irOut[0]) == 0;
}

bool haveNeon() {
  static const bool have = [] {
#ifdef TARNEL_LANDING_NEON_HWCAP
    if ((getauxval(AT_HWCAP) & HWCAP_ARM_NEON) == 0) return false;
#endif
    if (neonAgrees()) return true;
    LOGE("Fn:%s the NEON landing pass disagrees with the plain one; using the plain loop.", "haveNeon");
    return false;
  }();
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

void resolveLandings(const uint32_t* const* grids, int gridCount, int cols, int rows, int r0, int r1,
                     int bits, unsigned lo, const uint16_t* ir, [[maybe_unused]] size_t pixels,
                     uint16_t* depthOut, uint16_t* irOut) {
#ifdef TARNEL_LANDING_AVX2
  if (haveAvx2() && pixels > 0) {
    resolveRowsAvx2(grids, gridCount, cols, rows, r0, r1, bits, lo, ir, pixels, depthOut, irOut);
    return;
  }
#elif defined(TARNEL_LANDING_NEON)
  if (haveNeon()) {
    resolveRowsNeon(grids, gridCount, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
    return;
  }
#endif
  resolveRows(grids, gridCount, cols, rows, r0, r1, bits, lo, ir, depthOut, irOut);
}

const char* resolveLandingsKernel() {
#if defined(TARNEL_LANDING_AVX2)
  if (haveAvx2()) return "avx2";
#elif defined(TARNEL_LANDING_NEON)
  if (haveNeon()) return "neon";
#endif
  return "portable";
}

// Kept in one piece: its passes share the per-part grids and row scratch
// sized at its top, and each pass waits for the one before.
template <class Key>
void LandingGrid::run(const cv::Mat& depth, const uint16_t* ir, const cv::Mat& table, const double* shift,
                      unsigned lo, unsigned span, int cols, int rows, int bits,
                      std::vector<std::vector<Key>>& grids, uint16_t* depthOut, uint16_t* irOut,
                      StripeWorkers* workers, cv::Mat* coords, int maxParts) {
  constexpr bool kNarrow = sizeof(Key) == 4;
  const int dRows = depth.rows, dCols = depth.cols;
  const size_t cellCount = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  const size_t pixels = static_cast<size_t>(dRows) * static_cast<size_t>(dCols);
  const int parts = workers != nullptr
                        ? std::max(1, std::min({workers->helpers() + 1, maxParts, kMaxParts, dRows, rows}))
                        : 1;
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
      const int from = std::max(std::min(low, out.minY) - 1, 0),
                to = std::min(std::max(high, out.maxY) + 2, rows);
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
          const Key key =
              static_cast<Key>(values[x]) << bits | (static_cast<Key>(base) + static_cast<Key>(x));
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
  CV_Assert(static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows) + 8 <= UINT32_MAX &&
            pixels < UINT32_MAX);
  const uint16_t* irPixels = ir.ptr<uint16_t>(0);
  if (!ir.isContinuous()) {
    irPacked_.resize(pixels);
    for (int y = 0; y < ir.rows; ++y)
      std::memcpy(&irPacked_[static_cast<size_t>(y) * ir.cols], ir.ptr<uint16_t>(y),
                  sizeof(uint16_t) * ir.cols);
    irPixels = irPacked_.data();
  }
  const int bits = indexBits(pixels);
  if (bits <= 31 && span <= (1u << (32 - bits)))
    run(depth, irPixels, table, shift, lo, span, cols, rows, bits, narrow_, depthOut, irOut, workers, coords,
        maxParts);
  else
    run(depth, irPixels, table, shift, lo, span, cols, rows, 32, wide_, depthOut, irOut, workers, coords,
        maxParts);
}

}  // namespace tarnel
