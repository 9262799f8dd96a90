// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the device model's colour encoders: what the colour tests and the virtual camera rely on.
#include "colour/ColourEncoder.h"

#include <gtest/gtest.h>

#include <set>

#include "ColourTestSupport.h"

namespace tarnel {
namespace {

// NAL unit types of an Annex B access unit (start codes 00 00 01 or 00 00 00 01).
std::set<int> nalTypes(const std::vector<uint8_t>& unit) {
  std::set<int> types;
  // A four-byte start code is found at its second zero, so 00 00 00 01 needs no case of its own.
  // The bound keeps unit[i + 3] inside the unit; a start code with no byte after it is ignored.
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      // The low five bits of the byte after the start code hold the type: 0x67 & 0x1F = 7 is an
      // SPS, 0x65 & 0x1F = 5 an IDR slice.
      types.insert(unit[i + 3] & 0x1F);
      i += 2;
    }
  }
  return types;
}

TEST(EncodeJpeg, BaselinePictureOfTheGivenSize) {
  const auto picture = test::makePicture(320, 240);
  const auto jpeg = virt::EncodeJpeg(picture.data(), 320, 240);
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);
  EXPECT_EQ(0xFF, jpeg[jpeg.size() - 2]);
  EXPECT_EQ(0xD9, jpeg[jpeg.size() - 1]);
  // Start of frame 0 (baseline), never 2 (progressive).
  bool baseline = false, progressive = false;
  // A plain byte scan is enough within the coded picture data, because JPEG puts a 00 after a data
  // byte of FF there.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    baseline |= jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0;
    progressive |= jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2;
  }
  EXPECT_TRUE(baseline);
  EXPECT_FALSE(progressive);
  int w = 0, h = 0;
  const auto decoded = test::referenceDecode(jpeg, &w, &h);
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  // A failed reference decode returns no bytes and stops here, against the 320 * 240 * 3 = 230,400
  // expected, before the difference reads them.
  ASSERT_EQ(picture.size(), decoded.size());
  EXPECT_LT(test::meanAbsDiff(decoded.data(), picture.data(), picture.size()), 6.0);
}

TEST(EncodeJpeg, RefusesNoPicture) {
  const auto picture = test::makePicture(8, 8);
  EXPECT_TRUE(virt::EncodeJpeg(nullptr, 8, 8).empty());
  EXPECT_TRUE(virt::EncodeJpeg(picture.data(), 0, 8).empty());
  EXPECT_TRUE(virt::EncodeJpeg(picture.data(), 8, -1).empty());
}

TEST(H264Encoder, FirstUnitCarriesParameterSetsAndAnIdr) {
  virt::H264Encoder encoder(640, 360);
  SKIP_WITHOUT_H264(encoder.ok());
  const auto picture = test::makePicture(640, 360);
  const auto first = encoder.encode(picture.data());
  const auto second = encoder.encode(picture.data());
  const auto firstTypes = nalTypes(first);
  EXPECT_TRUE(firstTypes.count(7)) << "SPS";
  EXPECT_TRUE(firstTypes.count(8)) << "PPS";
  EXPECT_TRUE(firstTypes.count(5)) << "IDR slice";
  ASSERT_FALSE(second.empty()) << "one access unit per picture, without delay";
  // The parameter sets come with the first unit and are not repeated in the second, so a decoder
  // has to be fed from the start of the stream.
  EXPECT_FALSE(nalTypes(second).count(7));
}

TEST(H264Encoder, OddOrEmptySizesAreNotOk) {
  virt::H264Encoder odd(641, 360);
  EXPECT_FALSE(odd.ok());
  // An encoder that is not ok may still be called: it returns an empty unit.
  EXPECT_TRUE(odd.encode(test::makePicture(641, 360).data()).empty());
  virt::H264Encoder empty(0, 0);
  EXPECT_FALSE(empty.ok());
}

}  // namespace
}  // namespace tarnel
