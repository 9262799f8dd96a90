// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The vector row kernels of colour onto depth against the pixel-by-pixel ones, on rows full of edge values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "registration/ColourOntoDepthRow.h"

namespace tarnel {
namespace {

// Positions around the borders of the landing area (-1, limit), values no
// conversion may see, and ordinary ones.
double edgeValue(std::mt19937& rng, int limit) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {-1.0,
                           std::nextafter(-1.0, 0.0),
                           -0.5,
                           0.0,
                           0.25,
                           limit - 1.0,
                           std::nextafter(double(limit), 0.0),
                           double(limit),
                           1e300,
                           -inf,
                           inf,
                           std::numeric_limits<double>::quiet_NaN(),
                           3e9};
  std::uniform_int_distribution<int> pick(0, 3 * static_cast<int>(std::size(values)));
  const int k = pick(rng);
  if (k < static_cast<int>(std::size(values))) return values[k];
  return std::uniform_real_distribution<double>(-3.0, limit + 3.0)(rng);
}

TEST(ColourOntoDepthRow, UsesTheProcessorsKernel) {
#if defined(__x86_64__)
  EXPECT_STREQ(colourOntoDepthKernel(), __builtin_cpu_supports("avx2") ? "avx2" : "portable");
#else
  EXPECT_STREQ(colourOntoDepthKernel(), "portable");
#endif
}

// Pictures small enough that the first and the last pixel (read from beside
// them by the vector kernel) are hit often, with and without row gaps; rows
// around the vector steps; every optional output. The colour picture and the
// output row are exactly as large as they must be, so a read or a write past
// them shows under the address sanitizer. Without the colour output the row
// is left as it was.
TEST(ColourOntoDepthRow, LandingKernelMatchesPixelByPixel) {
  std::mt19937 rng(17);
  std::vector<double> shift(2 * 65536);
  for (int d = 0; d < 65536; ++d) {
    shift[2 * d] = d % 5 == 0 ? 0.0 : 1.0 / d;
    shift[2 * d + 1] = d % 3 == 0 ? -0.5 : 0.0;
  }
  struct Picture {
    int cols, rows, gap;  // gap: bytes after each row
  };
  for (const Picture pic : {Picture{3, 2, 0}, Picture{5, 3, 0}, Picture{8, 8, 0}, Picture{5, 3, 2},
                            Picture{1, 1, 0}, Picture{480, 640, 0}}) {
    const size_t step = static_cast<size_t>(3) * pic.cols + pic.gap;
    const uint32_t cellCount = static_cast<uint32_t>(pic.cols) * static_cast<uint32_t>(pic.rows);
    std::vector<uint8_t> colour(step * pic.rows - pic.gap);
    for (auto& b : colour) b = static_cast<uint8_t>(rng() | 1);  // never black: a copied pixel shows
    for (const int count : {0, 1, 7, 8, 9, 12, 15, 16, 17, 33, 480, 1100}) {
      for (int trial = 0; trial < (count > 480 ? 6 : 30); ++trial) {
        std::vector<uint16_t> depth(count);
        std::vector<double> table(2 * count);
        // Every third trial a run of pixels without depth, as in a hole or
        // past the range: whole groups of the vector kernel that do not land.
        const int holeFrom = trial % 3 == 0 ? count / 4 : count, holeTo = count / 2 + 9;
        for (int x = 0; x < count; ++x) {
          const uint32_t r = rng();
          depth[x] = r % 9 == 0 ? static_cast<uint16_t>(r % 3 == 0 ? 0 : 65535)
                                : static_cast<uint16_t>(250 + r % 1300);
          if (x >= holeFrom && x < holeTo) depth[x] = 0;
          table[2 * x] = edgeValue(rng, pic.cols);
          table[2 * x + 1] = edgeValue(rng, pic.rows);
        }
        for (int outputs = 0; outputs < 8; ++outputs) {
          const bool withCoords = (outputs & 1) != 0, withNearest = (outputs & 2) != 0,
                     withColour = (outputs & 4) == 0;
          {
            struct Out {
              std::vector<uint32_t> cells;
              std::vector<uint8_t> dst;
              std::vector<int32_t> coords;
              std::vector<uint16_t> nearest;
              ColourLandingRow row;
            } out[2];
            for (Out& o : out) {
              o.cells.assign(count, 7);
              o.dst.assign(static_cast<size_t>(3) * count, 7);
              o.coords.assign(2 * count, 7);
              o.nearest.assign(cellCount + 8, 60000);
              o.row = ColourLandingRow{depth.data(),
                                       table.data(),
                                       shift.data(),
                                       count,
                                       pic.cols,
                                       pic.rows,
                                       250,
                                       1199,
                                       colour.data(),
                                       step,
                                       o.cells.data(),
                                       withColour ? o.dst.data() : nullptr,
                                       withCoords ? o.coords.data() : nullptr,
                                       withNearest ? o.nearest.data() : nullptr};
            }
            colourLandRow(out[0].row);
            colourLandRowPortable(out[1].row);
            const std::string what = std::to_string(pic.cols) + "x" + std::to_string(pic.rows) + "+" +
                                     std::to_string(pic.gap) + ", " + std::to_string(count) +
                                     " pixels, trial " + std::to_string(trial);
            ASSERT_EQ(out[0].cells, out[1].cells) << what;
            ASSERT_EQ(out[0].dst, out[1].dst) << what;
            ASSERT_EQ(out[0].coords, out[1].coords) << what;
            ASSERT_TRUE(std::equal(out[0].nearest.begin(), out[0].nearest.begin() + cellCount,
                                   out[1].nearest.begin()))
                << what;
            ASSERT_EQ(out[0].row.minY, out[1].row.minY) << what;
            ASSERT_EQ(out[0].row.maxY, out[1].row.maxY) << what;
            // Pixel by pixel, the plain kernel: the projection truncated into the picture lands.
            const Out& plain = out[1];
            std::vector<uint16_t> nearest(cellCount, 60000);
            for (int x = 0; x < count; ++x) {
              const unsigned d = depth[x];
              const double vx = table[2 * x] + shift[2 * d], vy = table[2 * x + 1] + shift[2 * d + 1];
              const bool lands =
                  d > 250 && d < 1450 && vx > -1.0 && vx < pic.cols && vy > -1.0 && vy < pic.rows;
              const int X = lands ? static_cast<int>(vx) : 0, Y = lands ? static_cast<int>(vy) : 0;
              const uint8_t* src = colour.data() + step * Y + 3 * X;
              for (int k = 0; k < 3; ++k)
                ASSERT_EQ(plain.dst[3 * x + k], !withColour ? 7 : lands ? src[k] : 0) << what << " at " << x;
              ASSERT_EQ(plain.cells[x], lands ? static_cast<uint32_t>(Y * pic.cols + X) : cellCount + (x & 7))
                  << what << " at " << x;
              if (withCoords) {
                ASSERT_EQ(plain.coords[2 * x], X) << what << " at " << x;
                ASSERT_EQ(plain.coords[2 * x + 1], Y) << what << " at " << x;
              }
              if (lands) nearest[Y * pic.cols + X] = std::min<uint16_t>(nearest[Y * pic.cols + X], d);
            }
            if (withNearest) {
              ASSERT_TRUE(std::equal(nearest.begin(), nearest.end(), plain.nearest.begin())) << what;
            }
          }
        }
      }
    }
  }
}

// The smallest difference that occludes depth d at `ratio`, by trying them all.
int occludingStep(int d, float ratio) {
  for (int diff = 0; diff <= d; ++diff)
    if (static_cast<float>(diff) / static_cast<float>(d) > ratio) return diff;
  return INT_MAX;
}

// Rows of cells as the vector kernel meets them (runs stepping 0, 1 or 2
// cells, now and then a jump or a pixel that does not land) and as it does
// not (cells anywhere); cells 0 and the last ones of pictures down to a
// single pixel (where 16-byte loads would leave the picture); differences at
// and around every step; ratios that occlude nothing or everything; a
// picture with row gaps. Every pixel written: the colour of its landing
// position when it lands and is not occluded, else black. The picture is
// exactly as large as it must be, so a read past it shows under the address
// sanitizer.
TEST(ColourOntoDepthRow, ColourAndOcclusionKernelMatchesPlainTest) {
  std::mt19937 rng(23);
  constexpr int kMaxDepth = 2000;
  struct Picture {
    int cols, rows, gap;
  };
  for (const float ratio :
       {0.05f, 0.1f, 0.0f, -0.25f, 0.999f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    std::vector<int32_t> from(kMaxDepth + 1, INT_MAX);
    for (int d = 1; d <= kMaxDepth; ++d) from[d] = occludingStep(d, ratio);
    for (const Picture pic : {Picture{1, 1, 0}, Picture{7, 1, 0}, Picture{4, 2, 0}, Picture{3, 3, 0},
                              Picture{9, 2, 0}, Picture{480, 640, 0}, Picture{40, 30, 5}}) {
      const uint32_t cellCount = static_cast<uint32_t>(pic.cols) * static_cast<uint32_t>(pic.rows);
      const size_t step = static_cast<size_t>(3) * pic.cols + pic.gap;
      std::vector<uint8_t> colour(step * pic.rows - pic.gap);
      for (auto& b : colour) b = static_cast<uint8_t>(rng() | 1);  // never black: a copied pixel shows
      std::vector<uint16_t> zbuf(cellCount);
      for (auto& z : zbuf) z = static_cast<uint16_t>(1 + rng() % 1500);
      for (const int count : {0, 1, 7, 9, 10, 17, 18, 33, 480}) {
        for (int trial = 0; trial < 6; ++trial) {
          std::vector<uint32_t> cells(count);
          std::vector<int32_t> coords(2 * count, 0);
          std::vector<uint16_t> depth(count);
          uint32_t at = trial % 3 == 0   ? 0
                        : trial % 3 == 1 ? cellCount - std::min(cellCount, 12u)
                                         : rng() % cellCount;
          for (int x = 0; x < count; ++x) {
            const uint32_t r = rng();
            if (trial < 4) {  // runs
              if (r % 23 == 0) at = rng() % cellCount;
              at = std::min(at + (r >> 8) % 3, cellCount - 1);
              // Now and then a pixel that does not land; in every other trial a
              // run of them, as in a hole: whole steps of the vector kernels.
              const bool hole = trial % 2 == 1 && x >= count / 4 && x < count / 2 + 9;
              cells[x] = hole || r % 17 == 0 ? cellCount + (x & 7) : at;
            } else {
              cells[x] = r % 7 == 0   ? cellCount + (x & 7)
                         : r % 7 == 1 ? 0
                         : r % 7 == 2 ? cellCount - 1
                                      : r % cellCount;
            }
            const bool landed = cells[x] < cellCount;
            if (landed) {
              coords[2 * x] = static_cast<int32_t>(cells[x] % pic.cols);
              coords[2 * x + 1] = static_cast<int32_t>(cells[x] / pic.cols);
            }
            const int z = zbuf[std::min(cells[x], cellCount - 1)];
            const int pick = static_cast<int>(rng() % 6);
            int d = z + static_cast<int>(rng() % 200);
            if (pick < 3 && from[std::min(z + 100, kMaxDepth)] != INT_MAX) {
              // Around the step of a depth near z: d - z one below, at and above it.
              d = z;
              while (d < kMaxDepth && d - z < from[d]) ++d;
              d = std::clamp(d + pick - 1, z, kMaxDepth);
            }
            depth[x] = static_cast<uint16_t>(landed ? std::min(d, kMaxDepth) : rng() % 3 == 0 ? 0 : d);
          }
          const OcclusionTest test{zbuf.data(), cellCount, from.data(), ratio};
          const ColourSource source{colour.data(), step, pic.cols};
          std::vector<uint8_t> fast(static_cast<size_t>(3) * count, 9), plain(fast);
          colourOccludeRow(test, source, cells.data(), coords.data(), depth.data(), count, fast.data());
          colourOccludeRowPortable(test, source, cells.data(), coords.data(), depth.data(), count,
                                   plain.data());
          const std::string what = "ratio " + std::to_string(ratio) + ", " + std::to_string(pic.cols) + "x" +
                                   std::to_string(pic.rows) + "+" + std::to_string(pic.gap) + ", " +
                                   std::to_string(count) + " pixels, trial " + std::to_string(trial);
          ASSERT_EQ(fast, plain) << what;
          for (int x = 0; x < count; ++x) {
            const bool landed = cells[x] < cellCount;
            const int d = depth[x];
            const bool shown =
                landed && !(static_cast<float>(d - zbuf[cells[x]]) / static_cast<float>(d) > ratio);
            const uint8_t* const src = colour.data() + step * coords[2 * x + 1] + 3 * coords[2 * x];
            for (int k = 0; k < 3; ++k)
              ASSERT_EQ(plain[3 * x + k], shown ? src[k] : 0) << what << " at " << x;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel
