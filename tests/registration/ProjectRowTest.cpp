// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The vector row projection against the pixel-by-pixel one, on rows full of edge values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "registration/ProjectRow.h"

namespace tarnel {
namespace {

constexpr int kCols = 480, kRows = 640;

// Positions near and on the borders of the landing area (-1, cols) x (-1, rows), and values no
// conversion may see.
double edgeValue(std::mt19937& rng, int limit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {-1.0, std::nextafter(-1.0, 0.0), -0.5, -0.0, 0.0, limit - 1.0,
                           std::nextafter(double(limit), 0.0), double(limit), limit + 0.5, 1e300, -1e300,
                           inf, -inf, std::numeric_limits<double>::quiet_NaN(), 3e9, -3e9};
  std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(values)));
  const int k = pick(rng);
  if (k < static_cast<int>(std::size(values))) return values[k];
  return std::uniform_real_distribution<double>(-40.0, limit + 40.0)(rng);
}

TEST(ProjectRow, KernelMatchesPixelByPixel) {
  std::mt19937 rng(5);
  std::vector<double> shift(2 * 65536);
  for (int d = 0; d < 65536; ++d) {
    shift[2 * d] = d == 0 ? -std::numeric_limits<double>::infinity() : -878.0 / d;
    shift[2 * d + 1] = d == 0 ? std::numeric_limits<double>::infinity() : 14157.0 / d;
  }
  // A few depths get edge values of their own, so the shifts hit the borders too.
  for (int d : {1, 2, 300, 301, 1200, 65535}) {
    shift[2 * d] = edgeValue(rng, kCols);
    shift[2 * d + 1] = edgeValue(rng, kRows);
  }
  const uint16_t depths[] = {0, 1, 2, 299, 300, 301, 700, 1199, 1200, 1201, 65534, 65535};
  struct Bounds {
    unsigned lo, span;
  };
  for (const Bounds b : {Bounds{300, 900}, Bounds{0, 65535}, Bounds{250, 1200}, Bounds{1000, 0}}) {
    for (const int count : {0, 1, 3, 4, 5, 7, 8, 13, 480}) {
      for (int trial = 0; trial < 40; ++trial) {
        std::vector<uint16_t> depth(count);
        std::vector<double> table(2 * count);
        std::uniform_int_distribution<int> pickDepth(0, static_cast<int>(std::size(depths)) + 3);
        for (int x = 0; x < count; ++x) {
          const int k = pickDepth(rng);
          depth[x] = k < static_cast<int>(std::size(depths)) ? depths[k]
                                                             : static_cast<uint16_t>(rng() % 65536);
          table[2 * x] = edgeValue(rng, kCols);
          table[2 * x + 1] = edgeValue(rng, kRows);
        }
        std::vector<uint16_t> ir(count);
        for (auto& v : ir) v = static_cast<uint16_t>(rng());
        std::vector<int32_t> fast(2 * count + 2, 7), plain(2 * count + 2, 7);
        std::vector<uint64_t> fastEntries(count + 3, 9), plainEntries(count + 3, 9);
        int fastMin = 0, fastMax = 0, plainMin = 0, plainMax = 0, fastCount = -1, plainCount = -1;
        projectRow(depth.data(), ir.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span,
                   fast.data(), fastMin, fastMax, fastEntries.data(), fastCount);
        projectRowPortable(depth.data(), ir.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span,
                           plain.data(), plainMin, plainMax, plainEntries.data(), plainCount);
        ASSERT_EQ(fast, plain) << projectRowKernel() << ", " << count << " pixels, trial " << trial;
        ASSERT_EQ(fastMin, plainMin);
        ASSERT_EQ(fastMax, plainMax);
        ASSERT_EQ(fastCount, plainCount);
        fastEntries.resize(fastCount);
        plainEntries.resize(plainCount);
        ASSERT_EQ(fastEntries, plainEntries) << count << " pixels, trial " << trial;
        std::vector<uint32_t> fastCells(count + 1, 7), plainCells(count + 1, 7);
        std::vector<uint32_t> fastOffsets(count + 1, 7), plainOffsets(count + 1, 7);
        landRow(depth.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span, fastCells.data(),
                fastOffsets.data());
        landRowPortable(depth.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span,
                        plainCells.data(), plainOffsets.data());
        ASSERT_EQ(fastCells, plainCells) << count << " pixels, trial " << trial;
        ASSERT_EQ(fastOffsets, plainOffsets) << count << " pixels, trial " << trial;
        // Keyed: offset << 19 | (base + x), beside the same cells.
        std::vector<uint32_t> keyedCells(count + 1, 7), fastKeys(count + 1, 7), plainKeys(count + 1, 7);
        landRow(depth.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span, keyedCells.data(),
                fastKeys.data(), 19, 1000);
        landRowPortable(depth.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span,
                        plainCells.data(), plainKeys.data(), 19, 1000);
        ASSERT_EQ(keyedCells, plainCells) << count << " pixels, trial " << trial;
        ASSERT_EQ(fastKeys, plainKeys) << count << " pixels, trial " << trial;
        // The landing cells are the projection's, every other pixel goes to a spare cell.
        for (int x = 0; x < count; ++x) {
          const bool lands = plain[2 * x] >= 0 && depth[x] != 65535;
          ASSERT_EQ(plainCells[x], lands ? static_cast<uint32_t>(plain[2 * x + 1] * kCols + plain[2 * x])
                                         : static_cast<uint32_t>(kCols * kRows + (x & 7)))
              << x;
          ASSERT_EQ(plainOffsets[x], lands ? depth[x] - b.lo - 1u : 0u) << x;
          ASSERT_EQ(plainKeys[x], (lands ? depth[x] - b.lo - 1u : 0u) << 19 | (1000u + x)) << x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
