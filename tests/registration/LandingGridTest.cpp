// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The landing grid's vector resolve pass against the plain one, on grids full of edge keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "registration/LandingGrid.h"

namespace tarnel {
namespace {

TEST(LandingGrid, IndexBitsLeaveNoKeyAllOnes) {
  EXPECT_EQ(LandingGrid::indexBits(1), 1);
  EXPECT_EQ(LandingGrid::indexBits(2), 2);
  EXPECT_EQ(LandingGrid::indexBits(307200), 19);  // a VGA depth image: 13 bits of depth offset beside it
  EXPECT_EQ(LandingGrid::indexBits(524287), 19);  // the last index stays below the all-ones part
  EXPECT_EQ(LandingGrid::indexBits(524288), 20);
}

// Keys: none, the first and the last depth pixel (whose IR the vector pass
// cannot read with its neighbour), and random ones; over row ranges, widths
// around the vector step and the last row and column.
TEST(LandingGrid, ResolveKernelMatchesPlainPass) {
  std::mt19937 rng(3);
  for (const size_t pixels : {size_t(1), size_t(37), size_t(307200)}) {
    const int bits = LandingGrid::indexBits(pixels);
    std::vector<uint16_t> ir(pixels);
    for (auto& v : ir) v = static_cast<uint16_t>(rng());
    for (const int cols : {1, 2, 8, 9, 10, 17, 33, 480}) {
      for (const int rows : {1, 2, 3, 7}) {
        std::vector<uint32_t> grid(static_cast<size_t>(cols) * rows + 8);
        for (auto& k : grid) {
          const uint32_t index = rng() % 4 == 0 ? 0u : rng() % 4 == 0 ? uint32_t(pixels - 1) : uint32_t(rng() % pixels);
          k = rng() % 3 == 0 ? ~0u : index;  // offsets below, per depth range
        }
        for (const unsigned lo : {0u, 250u}) {
          // Offsets the depth range allows: lo + 1 + offset is a 16-bit depth.
          const uint32_t maxOffset = std::min((1u << (32 - bits)) - 1u, 65534u - lo);
          for (auto& k : grid) {
            if (k == ~0u) continue;
            const uint32_t offset = rng() % 5 == 0 ? maxOffset : rng() % (maxOffset + 1);
            k = offset << bits | (k & ((1u << bits) - 1u));
          }
          std::vector<uint16_t> fastDepth(grid.size(), 7), fastIr(grid.size(), 7);
          std::vector<uint16_t> plainDepth(grid.size(), 7), plainIr(grid.size(), 7);
          const int r0 = rows > 2 ? 1 : 0;
          resolveLandings(grid.data(), cols, rows, r0, rows, bits, lo, ir.data(), pixels, fastDepth.data(),
                          fastIr.data());
          resolveLandingsPortable(grid.data(), cols, rows, r0, rows, bits, lo, ir.data(), pixels, plainDepth.data(),
                                  plainIr.data());
          ASSERT_EQ(fastDepth, plainDepth) << pixels << " pixels, " << cols << " x " << rows;
          ASSERT_EQ(fastIr, plainIr) << pixels << " pixels, " << cols << " x " << rows;
          // Spot check of the plain pass: colour pixel (0, r0) and the last column.
          if (rows > r0 + 1 && cols > 1) {
            const size_t a = static_cast<size_t>(r0) * cols;
            uint32_t k = std::min(std::min(grid[a], grid[a + 1]), std::min(grid[a + cols], grid[a + cols + 1]));
            EXPECT_EQ(plainDepth[a], k == ~0u ? 0 : (k >> bits) + lo + 1);
            EXPECT_EQ(plainIr[a], k == ~0u ? 0 : ir[k & ((1u << bits) - 1u)]);
          }
          EXPECT_EQ(plainDepth[static_cast<size_t>(rows - 1) * cols + cols - 1], 0) << "last row and column";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
