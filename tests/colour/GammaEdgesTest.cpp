// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The brightness estimate's dark-sample rule at its edge, for each of the
// three bytes of a pixel: a byte below 5 drops the sample, 5 keeps it.
#include <gtest/gtest.h>

#include <vector>

#include "colour/GammaCorrection.h"

namespace tarnel {
namespace {

std::vector<uint8_t> uniform(int columns, int rows, uint8_t b0, uint8_t b1, uint8_t b2) {
  std::vector<uint8_t> p(static_cast<size_t>(columns) * rows * 3);
  for (size_t i = 0; i < p.size(); i += 3) {
    p[i] = b0;
    p[i + 1] = b1;
    p[i + 2] = b2;
  }
  return p;
}

TEST(GammaDarkEdge, AByteOfFourDropsTheSampleAByteOfFiveKeepsIt) {
  constexpr int kCols = 60, kRows = 60;
  for (int at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    uint8_t dark[3] = {160, 160, 160};
    dark[at] = 4;
    const auto dropped = uniform(kCols, kRows, dark[0], dark[1], dark[2]);
    // Every sample dropped: the estimate falls to its floor.
    EXPECT_EQ(GammaExponent(dropped.data(), kCols, kRows), 0.5f);

    uint8_t kept[3] = {160, 160, 160};
    kept[at] = 5;
    const auto counted = uniform(kCols, kRows, kept[0], kept[1], kept[2]);
    const int m = 15 * kept[0] + 75 * kept[1] + 38 * kept[2];
    // Every sample has the same weighted sum, so the mean is that sum / 128
    // (the count starts at one, so n samples give n / (n + 1) of it).
    const float g = GammaExponent(counted.data(), kCols, kRows);
    EXPECT_GT(g, 0.5f);
    EXPECT_LE(g, static_cast<float>(m / 128) * 0.0078125f);
  }
}

}  // namespace
}  // namespace tarnel
