// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The landing grid's vector resolve pass against the plain one, on grids full of edge keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "registration/LandingGrid.h"

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace tarnel {
namespace {

TEST(LandingGrid, IndexBitsLeaveNoKeyAllOnes) {
  EXPECT_EQ(LandingGrid::indexBits(1), 1);
  EXPECT_EQ(LandingGrid::indexBits(2), 2);
  EXPECT_EQ(LandingGrid::indexBits(307200), 19);  // a VGA depth image: 13 bits of depth offset beside it
  EXPECT_EQ(LandingGrid::indexBits(524287), 19);  // the last index stays below the all-ones part
  EXPECT_EQ(LandingGrid::indexBits(524288), 20);
}

// The kernel in use is the processor's vector one, not the plain pass that a
// failed check at first use falls back to (the comparison below would not
// tell the two apart).
TEST(LandingGrid, UsesTheProcessorsKernel) {
#if defined(__x86_64__)
  EXPECT_STREQ(resolveLandingsKernel(), __builtin_cpu_supports("avx2") ? "avx2" : "portable");
#elif defined(__aarch64__) || defined(__ARM_NEON)
  EXPECT_STREQ(resolveLandingsKernel(), "neon");
#elif defined(__arm__) && defined(__linux__)
  EXPECT_STREQ(resolveLandingsKernel(), (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0 ? "neon" : "portable");
#else
  EXPECT_STREQ(resolveLandingsKernel(), "portable");
#endif
}

// Keys: none, the first and the last depth pixel (whose IR the vector pass
// cannot read with its neighbour), and random ones; over row ranges, widths
// around the vector step, the last row and column, and one to three grids
// (the parts of a splat with helpers).
TEST(LandingGrid, ResolveKernelMatchesPlainPass) {
  std::mt19937 rng(3);
  for (const size_t pixels : {size_t(1), size_t(37), size_t(307200)}) {
    const int bits = LandingGrid::indexBits(pixels);
    std::vector<uint16_t> ir(pixels);
    for (auto& v : ir) v = static_cast<uint16_t>(rng());
    for (const int gridCount : {1, 3}) {
      for (const int cols : {1, 2, 8, 9, 10, 17, 33, 480}) {
        for (const int rows : {1, 2, 3, 7}) {
          const size_t cells = static_cast<size_t>(cols) * rows;
          std::vector<std::vector<uint32_t>> grids(gridCount, std::vector<uint32_t>(cells + 8));
          const uint32_t* grid[3];
          for (int g = 0; g < gridCount; ++g) {
            grid[g] = grids[g].data();
            for (auto& k : grids[g]) {
              const uint32_t index = rng() % 4 == 0   ? 0u
                                     : rng() % 4 == 0 ? uint32_t(pixels - 1)
                                                      : uint32_t(rng() % pixels);
              k = rng() % 3 == 0 ? ~0u : index;  // offsets below, per depth range
            }
          }
          for (const unsigned lo : {0u, 250u}) {
            // Offsets the depth range allows: lo + 1 + offset is a 16-bit depth.
            const uint32_t maxOffset = std::min((1u << (32 - bits)) - 1u, 65534u - lo);
            for (auto& keys : grids) {
              for (auto& k : keys) {
                if (k == ~0u) continue;
                const uint32_t offset = rng() % 5 == 0 ? maxOffset : rng() % (maxOffset + 1);
                k = offset << bits | (k & ((1u << bits) - 1u));
              }
            }
            std::vector<uint16_t> fastDepth(cells, 7), fastIr(cells, 7), plainDepth(cells, 7),
                plainIr(cells, 7);
            const int r0 = rows > 2 ? 1 : 0;
            resolveLandings(grid, gridCount, cols, rows, r0, rows, bits, lo, ir.data(), pixels,
                            fastDepth.data(), fastIr.data());
            resolveLandingsPortable(grid, gridCount, cols, rows, r0, rows, bits, lo, ir.data(), pixels,
                                    plainDepth.data(), plainIr.data());
            ASSERT_EQ(fastDepth, plainDepth)
                << pixels << " pixels, " << gridCount << " grids, " << cols << " x " << rows;
            ASSERT_EQ(fastIr, plainIr)
                << pixels << " pixels, " << gridCount << " grids, " << cols << " x " << rows;
            // The plain pass pixel by pixel: the smallest key of the four cells over all grids.
            for (int r = r0; r < rows; ++r) {
              for (int c = 0; c < cols; ++c) {
                const size_t at = static_cast<size_t>(r) * cols + c;
                uint32_t k = ~0u;
                if (r + 1 < rows && c + 1 < cols)
                  for (const auto& keys : grids)
                    k = std::min({k, keys[at], keys[at + 1], keys[at + cols], keys[at + cols + 1]});
                ASSERT_EQ(plainDepth[at], k == ~0u ? 0u : (k >> bits) + lo + 1) << r << ", " << c;
                ASSERT_EQ(plainIr[at], k == ~0u ? 0u : ir[k & ((1u << bits) - 1u)]) << r << ", " << c;
              }
            }
            if (r0 > 0) {
              EXPECT_EQ(plainDepth[0], 7) << "rows before r0 untouched";
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
