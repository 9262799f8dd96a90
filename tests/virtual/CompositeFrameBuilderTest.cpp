// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Composite frame builder and reader.
#include <gtest/gtest.h>

#include "model/CompositeFrameBuilder.h"

namespace tarnel::virt {
namespace {

// Each block is a type byte, a four-byte little-endian length and the payload. The colour length 6
// covers its two leading bytes plus four data bytes. The status block states 22 although 20 bytes
// follow it.
TEST(CompositeFrameBuilder, BuildsTheWireLayout) {
  const auto status = CompositeFrameBuilder::MakeStatusPayload(0x1234, 2);
  const auto f = CompositeFrameBuilder()
                     .tof({1, 2, 3})
                     .imu({9})
                     .colour('2', {0xAB, 0xCD}, {7, 7, 7, 7})
                     .status(status)
                     .build();
  const std::vector<uint8_t> expected{'C', 3, 0,    0,    0, 1, 2, 3, '$', 1,  0, 0, 0, 9, '2', 6, 0,
                                      0,   0, 0xAB, 0xCD, 7, 7, 7, 7, ',', 22, 0, 0, 0, 0, 0,   0, 0,
                                      0,   0, 0x34, 0x12, 0, 0, 0, 0, 0,   0,  0, 0, 0, 0, 0,   2};
  EXPECT_EQ(f, expected);
  const auto p = ParseCompositeFrame(f);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.colour->type, '2');
  EXPECT_EQ(p.colour->length, 6u);
  EXPECT_EQ(p.pulseCount(), 0x1234);
  EXPECT_EQ(p.workMode(), 2);
}

TEST(CompositeFrameBuilder, DeliberatelyWrongLengthsAndTruncation) {
  // The stated length is kept although only two bytes follow: 5 header bytes + 2 = 7. 921601 is
  // 0x0E1001, stored as 01 10 0E 00.
  auto f = CompositeFrameBuilder().blockWithLength('C', 921601, {1, 2}).build();
  EXPECT_EQ(f.size(), 7u);
  EXPECT_EQ(f[1] | f[2] << 8 | f[3] << 16, 921601);
  EXPECT_FALSE(ParseCompositeFrame(f).ok);

  const auto s = CompositeFrameBuilder::MakeStatusPayload(1, 1);
  f = CompositeFrameBuilder().imu({}).colour('3', {1}).status(s, 21).build();
  // Counting back from the end, 20 status bytes and the four length bytes put the lowest length
  // byte at size - 24. The reader refuses 21 here.
  EXPECT_EQ(f[f.size() - 24], 21);
  EXPECT_FALSE(ParseCompositeFrame(f).ok);
  // A cut beyond the end changes nothing.
  f = CompositeFrameBuilder().imu({}).colour('3', {1}).status(s).truncate(100).build();
  EXPECT_TRUE(ParseCompositeFrame(f).ok);
  // The right side is evaluated first, so the size is that of the complete frame above and exactly
  // one byte is lost.
  f = CompositeFrameBuilder().imu({}).colour('3', {1}).status(s).truncate(f.size() - 1).build();
  EXPECT_FALSE(ParseCompositeFrame(f).ok);
}

TEST(CompositeFrameBuilder, ColourTypes) {
  EXPECT_EQ(ColourTypeFor(1920, 1080), '1');
  EXPECT_EQ(ColourTypeFor(1280, 720), '2');
  EXPECT_EQ(ColourTypeFor(640, 360), '3');
  // A size without a colour type gives the number 0, not the character '0'.
  EXPECT_EQ(ColourTypeFor(640, 480), 0);
}

}  // namespace
}  // namespace tarnel::virt
