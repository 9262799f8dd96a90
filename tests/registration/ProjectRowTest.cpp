// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The vector row projection against the pixel-by-pixel one, on rows full of edge values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "registration/ProjectRow.h"
#include "registration/TableProjection.h"

namespace tarnel {
namespace {

// Compares landRow with landRowPortable on random rows mixing ordinary and edge positions, then
// recomputes the portable result pixel by pixel, so that an error shared by both passes also
// shows. One shift table, indexed by depth, serves the whole run, while depths and table positions
// are redrawn for each trial. Both passes get the same inputs but separate output buffers.
constexpr int kCols = 480, kRows = 640;

// Positions near and on the borders of the landing area (-1, cols) x (-1, rows), and values no
// conversion may see.
double edgeValue(std::mt19937& rng, int limit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {-1.0,
                           std::nextafter(-1.0, 0.0),
                           -0.5,
                           -0.0,
                           0.0,
                           limit - 1.0,
                           std::nextafter(double(limit), 0.0),
                           double(limit),
                           limit + 0.5,
                           1e300,
                           -1e300,
                           inf,
                           -inf,
                           std::numeric_limits<double>::quiet_NaN(),
                           3e9,
                           -3e9};
  std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(values)));
  const int k = pick(rng);
  if (k < static_cast<int>(std::size(values))) return values[k];
  return std::uniform_real_distribution<double>(-40.0, limit + 40.0)(rng);
}

// Positions truncate toward zero on every processor: just below an integer
// and just below the picture's width or height they land one lower, never
// rounded up (and never past the picture).
TEST(TableProjection, TruncatesJustBelowIntegersAndTheEdges) {
  constexpr int cols = 640, rows = 480;
  const double below640 = std::nextafter(640.0, 0.0), below1 = std::nextafter(1.0, 0.0);
  struct Case {
    double x, y;
    int X, Y;
  };
  const Case cases[] = {{0.6, 0.6, 0, 0},       {639.7, 479.7, 639, 479}, {below640, 479.5, 639, 479},
                        {below1, 2.999, 0, 2},  {-0.6, -0.4, 0, 0},       {100.5, 200.5, 100, 200},
                        {638.9999, 0.0, 638, 0}};
  std::vector<double> shift(2 * 4, 0.0);  // depth 1: no shift
  for (const Case& c : cases) {
    const double table[2] = {c.x, c.y};
    int X = -7, Y = -7;
    ASSERT_TRUE(TableProjection(shift.data(), cols, rows)(table, 1, X, Y)) << c.x << ", " << c.y;
    EXPECT_EQ(X, c.X) << c.x;
    EXPECT_EQ(Y, c.Y) << c.y;

    // The row kernels land the pixel in the same cell.
    const uint16_t depth[1] = {1};
    for (auto* kernel : {&landRow, &landRowPortable}) {
      uint32_t cell = 0, value = 0;
      int32_t coords[2] = {0, 0};
      LandedRow out{&cell, &value};
      out.coords = coords;
      kernel(depth, table, shift.data(), 1, cols, rows, 0, 10, out);
      EXPECT_EQ(coords[0], c.X) << c.x;
      EXPECT_EQ(coords[1], c.Y) << c.y;
      EXPECT_EQ(cell, static_cast<uint32_t>(c.Y * cols + c.X)) << c.x << ", " << c.y;
    }
  }
  // The width and the height themselves do not land.
  const double outside[][2] = {{640.0, 1.0}, {1.0, 480.0}};
  for (const auto& t : outside) {
    int X, Y;
    EXPECT_FALSE(TableProjection(shift.data(), cols, rows)(t, 1, X, Y)) << t[0] << ", " << t[1];
  }
}

// The kernel in use is the processor's vector one, not the plain loop that a
// failed check at first use falls back to (the comparison below would not
// tell the two apart).
TEST(LandRow, UsesTheProcessorsKernel) {
#if defined(__x86_64__)
  EXPECT_STREQ(landRowKernel(), __builtin_cpu_supports("avx2") ? "avx2" : "portable");
#elif defined(__aarch64__)
  EXPECT_STREQ(landRowKernel(), "neon");
#else
  EXPECT_STREQ(landRowKernel(), "portable");  // no double lanes
#endif
}

TEST(LandRow, KernelMatchesPixelByPixel) {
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
    for (const int count : {0, 1, 3, 4, 5, 7, 8, 9, 13, 15, 16, 17, 480}) {
      for (int trial = 0; trial < 40; ++trial) {
        std::vector<uint16_t> depth(count);
        std::vector<double> table(2 * count);
        std::uniform_int_distribution<int> pickDepth(0, static_cast<int>(std::size(depths)) + 3);
        for (int x = 0; x < count; ++x) {
          const int k = pickDepth(rng);
          depth[x] =
              k < static_cast<int>(std::size(depths)) ? depths[k] : static_cast<uint16_t>(rng() % 65536);
          table[2 * x] = edgeValue(rng, kCols);
          table[2 * x + 1] = edgeValue(rng, kRows);
        }
        // Runs of holes and depths past the range, so that whole steps of the kernel have none in range.
        if (trial % 4 == 0) {
          const unsigned past = b.lo + b.span + 1u;
          for (int x = 0; x < count; ++x)
            if ((x / 8) % 3 != 2)
              depth[x] = (x / 8) % 3 == 0 || past > 65535u ? uint16_t(b.lo) : uint16_t(past);
        }
        // Every form of the output, from the kernel and pixel by pixel.
        for (const bool keyed : {false, true}) {
          for (const bool withCoords : {false, true}) {
            std::vector<uint32_t> fastCells(count + 1, 7), plainCells(count + 1, 7);
            std::vector<uint32_t> fastValues(count + 1, 7), plainValues(count + 1, 7);
            std::vector<int32_t> fastCoords(2 * count + 2, 7), plainCoords(2 * count + 2, 7);
            const int bits = keyed ? 19 : -1;
            LandedRow fast{fastCells.data(), fastValues.data(), withCoords ? fastCoords.data() : nullptr,
                           bits, 1000};
            LandedRow plain{plainCells.data(), plainValues.data(), withCoords ? plainCoords.data() : nullptr,
                            bits, 1000};
            landRow(depth.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span, fast);
            landRowPortable(depth.data(), table.data(), shift.data(), count, kCols, kRows, b.lo, b.span,
                            plain);
            ASSERT_EQ(fast.minY, plain.minY);
            ASSERT_EQ(fast.maxY, plain.maxY);
            int minY = INT_MAX, maxY = INT_MIN;
            ASSERT_EQ(fastCells, plainCells)
                << landRowKernel() << ", " << count << " pixels, trial " << trial;
            ASSERT_EQ(fastValues, plainValues) << count << " pixels, trial " << trial;
            ASSERT_EQ(fastCoords, plainCoords) << count << " pixels, trial " << trial;
            // Pixel by pixel: a pixel in range whose projection truncates into the picture lands.
            for (int x = 0; x < count; ++x) {
              const unsigned d = depth[x];
              const double vx = table[2 * x] + shift[2 * d], vy = table[2 * x + 1] + shift[2 * d + 1];
              const bool lands =
                  d > b.lo && d - b.lo <= b.span && vx > -1.0 && vx < kCols && vy > -1.0 && vy < kRows;
              const int X = lands ? static_cast<int>(vx) : -1, Y = lands ? static_cast<int>(vy) : -1;
              const bool splats = lands && d != 65535;
              if (splats) {
                minY = std::min(minY, Y);
                maxY = std::max(maxY, Y);
              }
              ASSERT_EQ(plainCells[x], splats ? static_cast<uint32_t>(Y * kCols + X)
                                              : static_cast<uint32_t>(kCols * kRows + (x & 7)))
                  << x;
              const uint32_t offset = splats ? d - b.lo - 1u : 0u;
              ASSERT_EQ(plainValues[x], keyed ? offset << 19 | (1000u + x) : offset) << x;
              if (withCoords) {
                ASSERT_EQ(plainCoords[2 * x], X) << x;
                ASSERT_EQ(plainCoords[2 * x + 1], Y) << x;
              }
            }
            EXPECT_EQ(plain.minY, minY);
            EXPECT_EQ(plain.maxY, maxY);
            EXPECT_EQ(plainCells[count], 7u) << "nothing written past the row";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
