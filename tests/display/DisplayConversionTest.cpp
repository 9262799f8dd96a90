// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the depth/IR and colour to RGBA display conversions.
#include "display/DisplayConversion.h"
#include "preview/UVCPreview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarnel {
namespace {

// Straightforward reference: grey = v * (255 / max) rounded to nearest (ties to
// even), saturated. The scale is computed in double and, as in OpenCV's 16-bit
// to 8-bit convertTo, applied in single precision: exact ties such as
// 1300 * 255 / 3000 = 110.5 then round to 110, as the double product
// 110.50000000000001 would not.
uint8_t referenceGrey(uint16_t v, int maxValue) {
  const float scale = static_cast<float>(255.0 / maxValue);
  const float g = std::nearbyint(static_cast<float>(v) * scale);
  // The clamp has to come before the cast: 4000 with maximum 1000 gives 1020, and converting a
  // float outside the range of uint8_t is undefined.
  return static_cast<uint8_t>(std::clamp(g, 0.0f, 255.0f));
}

// Lays the pixels out as raw bytes in the host's byte order, two per pixel, which is the form the
// conversion takes its source in.
std::vector<char> y16Image(const std::vector<uint16_t>& pixels) {
  std::vector<char> bytes(pixels.size() * 2);
  std::memcpy(bytes.data(), pixels.data(), bytes.size());
  return bytes;
}

struct GreyCase {
  uint16_t value;
  int maxValue;
  uint8_t grey;
};

// Pins rounding and saturation by hand: 2 * 255 / 1000 = 0.51 rounds up to 1, and 4000 with
// maximum 1000 stops at 255. A maximum of 1 turns the smallest nonzero value white.
TEST(Y16ToRgba, KnownValues) {
  const GreyCase cases[] = {
      {0, 1000, 0},        {2, 1000, 1}, {400, 1000, 102}, {1000, 1000, 255}, {4000, 1000, 255},
      {65535, 65535, 255}, {1, 1, 255},  {0, 1, 0},        {128, 255, 128},   {1300, 3000, 110},
  };
  for (const GreyCase& c : cases) {
    std::vector<char> src = y16Image({c.value});
    // Filled with 9, a value no case expects, so a channel that is left unwritten fails the
    // comparison.
    uint8_t dst[4] = {9, 9, 9, 9};
    ASSERT_EQ(Y16ToRgba(src.data(), reinterpret_cast<char*>(dst), 1, 1, c.maxValue), 0);
    EXPECT_EQ(dst[0], c.grey) << c.value << " / " << c.maxValue;
    EXPECT_EQ(dst[1], c.grey);
    EXPECT_EQ(dst[2], c.grey);
    EXPECT_EQ(dst[3], 255);
  }
}

// Every 16-bit value against the reference, for maxima that give exact and
// inexact scales, on an odd-sized image so no row length is a vector multiple.
TEST(Y16ToRgba, MatchesReferenceOverAllValues) {
  const int width = 257, height = 255;  // 65,535 pixels
  std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
  // The values run from 1 to 65535 without wrapping, as 257 * 255 is 65535; zero is covered by the
  // known values above.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i + 1);
  std::vector<char> src = y16Image(pixels);
  const std::vector<char> before = src;
  for (int maxValue : {1, 3, 7, 255, 1000, 3000, 4095, 8191, 65535}) {
    std::vector<uint8_t> dst(pixels.size() * 4, 0xAB);
    ASSERT_EQ(Y16ToRgba(src.data(), reinterpret_cast<char*>(dst.data()), width, height, maxValue), 0);
    int mismatches = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint8_t g = referenceGrey(pixels[i], maxValue);
      const uint8_t* px = &dst[i * 4];
      if (px[0] != g || px[1] != g || px[2] != g || px[3] != 255) {
        // Mismatches are all counted but just the first five per maximum are printed, so a wrong
        // scale does not flood the log with thousands of lines.
        if (++mismatches <= 5) {
          ADD_FAILURE() << "max " << maxValue << " v " << pixels[i] << " got " << int(px[0]) << " want "
                        << int(g);
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "max " << maxValue;
  }
  EXPECT_EQ(src, before) << "the source must not be modified";
}

// A null source, a zero or negative dimension and a maximum of zero or less must each return -1
// and leave the 16 destination bytes at 7.
TEST(Y16ToRgba, RefusesBadArgumentsWithoutWriting) {
  std::vector<char> src = y16Image({100, 200, 300, 400});
  struct Bad {
    const char* src;
    int width, height, maxValue;
  } cases[] = {
      {nullptr, 2, 2, 1000}, {src.data(), 0, 2, 1000}, {src.data(), 2, -1, 1000},
      {src.data(), 2, 2, 0}, {src.data(), 2, 2, -5},
  };
  for (const Bad& b : cases) {
    std::vector<char> dst(16, 7);
    EXPECT_EQ(Y16ToRgba(b.src, dst.data(), b.width, b.height, b.maxValue), -1);
    EXPECT_EQ(dst, std::vector<char>(16, 7));
  }
  // A null destination is tried apart from the table, since there is no buffer to compare
  // afterwards.
  EXPECT_EQ(Y16ToRgba(src.data(), nullptr, 2, 2, 1000), -1);
}

TEST(RgbToRgba, AppendsOpaqueAlphaAndKeepsOrder) {
  const uint8_t src[] = {10, 20, 30, 0, 128, 255, 255, 0, 1};
  uint8_t dst[12];
  std::memset(dst, 0x55, sizeof(dst));
  ASSERT_EQ(RgbToRgba(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst), 3, 1), 0);
  const uint8_t want[] = {10, 20, 30, 255, 0, 128, 255, 255, 255, 0, 1, 255};
  EXPECT_EQ(0, std::memcmp(dst, want, sizeof(want)));
}

TEST(RgbToRgba, MatchesReferenceOnOddSizedImage) {
  const int width = 37, height = 11;
  std::vector<uint8_t> src(static_cast<size_t>(width) * height * 3);
  // Neighbouring bytes differ by 7 modulo 256, so swapped channels or a pixel offset of one byte
  // show up as a mismatch.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> dst(static_cast<size_t>(width) * height * 4, 0);
  ASSERT_EQ(RgbToRgba(reinterpret_cast<const char*>(src.data()), reinterpret_cast<char*>(dst.data()), width,
                      height),
            0);
  // Source pixels advance by three bytes and destination pixels by four. ASSERT ends the test at
  // the first wrong channel and prints the pixel index.
  for (size_t p = 0; p < src.size() / 3; ++p) {
    ASSERT_EQ(dst[p * 4 + 0], src[p * 3 + 0]) << p;
    ASSERT_EQ(dst[p * 4 + 1], src[p * 3 + 1]) << p;
    ASSERT_EQ(dst[p * 4 + 2], src[p * 3 + 2]) << p;
    ASSERT_EQ(dst[p * 4 + 3], 255) << p;
  }
}

TEST(RgbToRgba, RefusesBadArgumentsWithoutWriting) {
  const char src[6] = {1, 2, 3, 4, 5, 6};
  // Eight bytes are exactly the 2 x 1 RGBA result, so the final comparison covers the whole area a
  // wrongly accepted call would fill.
  std::vector<char> dst(8, 7);
  EXPECT_EQ(RgbToRgba(nullptr, dst.data(), 2, 1), -1);
  EXPECT_EQ(RgbToRgba(src, dst.data(), 0, 1), -1);
  EXPECT_EQ(RgbToRgba(src, dst.data(), 2, 0), -1);
  EXPECT_EQ(RgbToRgba(src, nullptr, 2, 1), -1);
  EXPECT_EQ(dst, std::vector<char>(8, 7));
}

// A zero or negative dimension gives 0 bytes instead of a huge unsigned number. The last case is 2
// to the power 34, which a 32-bit product would wrap to 0, so the factors must be widened before
// they are multiplied.
TEST(ImageBytes, ComputesWithoutOverflow) {
  EXPECT_EQ(imageBytes(640, 480, 2), 614400u);
  EXPECT_EQ(imageBytes(0, 480, 2), 0u);
  EXPECT_EQ(imageBytes(-1, 480, 2), 0u);
  EXPECT_EQ(imageBytes(65536, 65536, 4), 17179869184ull);
}

// The engine's conversions (what the camera forwards to) give the same pixels.
TEST(EngineDisplayConversion, ConvertsAsTheFreeFunctions) {
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  std::vector<char> y16 = y16Image({0, 400, 1000, 4000});
  uint8_t grey[16] = {};
  ASSERT_EQ(engine.Y16ToRgba(y16.data(), reinterpret_cast<char*>(grey), 2, 2, 1000), 0);
  // With maximum 1000, 400 becomes 400 * 255 / 1000 = 102, while 1000 and 4000 both end at 255;
  // alpha is 255 even for the black pixel.
  const uint8_t expectedGrey[16] = {0, 0, 0, 255, 102, 102, 102, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(grey, expectedGrey, sizeof(grey)), 0);

  char rgb[6] = {10, 20, 30, 40, 50, 60};
  uint8_t rgba[8] = {};
  ASSERT_EQ(engine.RgbToRgba(rgb, reinterpret_cast<char*>(rgba), 2, 1), 0);
  const uint8_t expectedRgba[8] = {10, 20, 30, 255, 40, 50, 60, 255};
  EXPECT_EQ(std::memcmp(rgba, expectedRgba, sizeof(rgba)), 0);
}

}  // namespace
}  // namespace tarnel
