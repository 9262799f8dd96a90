// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the H.264 decoder: parsing across blocks, the height check, the conversion and the buffer bound.
#include "colour/RgbDecode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ColourTestSupport.h"
#include "LogCapture.h"

namespace tarnel {
namespace {

using test::LogCapture;

// Logged without a trailing newline, once for each set-up of the conversion, so counting it shows
// how often the conversion was built.
const char kReinit[] = "rgbResolution has changed,need reint";
// Fills the output buffers before decoding. A picture may contain this value too, so it is checked
// only where nothing should have been written.
const uint8_t kCanary = 0xA5;

// Feeds every unit and then the first unit of a fresh stream of the same size:
// the parser completes a picture only when it sees the start of the next one.
void feed(RgbDecode& decoder, std::vector<std::vector<uint8_t>>& units, uint8_t* out, int resolution,
          size_t capacity = kColourWorkFrameBytes) {
  // Passing n units completes n - 1 pictures, because the last one stays in the parser: two units
  // write picture 0 only. The return values are dropped, so callers judge by the buffer and the
  // log.
  for (auto& u : units) decoder.DecodeRGB(u.data(), u.size(), out, resolution, capacity);
}

bool untouched(const std::vector<uint8_t>& buffer) {
  for (uint8_t b : buffer)
    if (b != kCanary) return false;
  return true;
}

TEST(RgbDecode, SetUpLogsUnderItsOwnTagWithoutPrefix) {
  // The capture has to exist before the decoder, since the constructor itself writes the line
  // under test.
  LogCapture cap;
  RgbDecode decoder;
  ASSERT_EQ(1, cap.count("RgbDecode RgbDecode() init\n"));
  EXPECT_EQ("JNI_PART", cap.lines()[0].tag);
  EXPECT_EQ("RgbDecode RgbDecode() init\n", cap.lines()[0].text);
}

TEST(RgbDecode, PictureCompletesWithTheNextBlockAndConvertsOnce) {
  bool ok = false;
  auto units = test::encodeStream(640, 360, 4, &ok);
  SKIP_WITHOUT_H264(ok);
  RgbDecode decoder;
  std::vector<uint8_t> out(kColourWorkFrameBytes, kCanary);
  LogCapture cap;

  EXPECT_EQ(0, decoder.DecodeRGB(units[0].data(), units[0].size(), out.data(), 2));
  EXPECT_TRUE(untouched(out)) << "the parser holds the first picture until the next one starts";

  // The start of unit 1 ends picture 0, so the buffer is compared with picture 0 and not with the
  // unit just passed.
  decoder.DecodeRGB(units[1].data(), units[1].size(), out.data(), 2);
  const auto first = test::makePicture(640, 360, 0);
  // H.264 loses detail, so the test allows a mean difference below 10 per byte instead of asking
  // for equal bytes.
  EXPECT_LT(test::meanAbsDiff(out.data(), first.data(), first.size()), 10.0);
  // The picture takes 640 * 360 * 3 = 691,200 bytes, so index 691,200 is the first byte behind it.
  EXPECT_EQ(kCanary, out[first.size()]) << "exactly width * height * 3 bytes are written";

  // Unit 2 completes picture 1 and unit 3 completes picture 2 at the same place, so only picture 2
  // is left to compare.
  decoder.DecodeRGB(units[2].data(), units[2].size(), out.data(), 2);
  decoder.DecodeRGB(units[3].data(), units[3].size(), out.data(), 2);
  const auto third = test::makePicture(640, 360, 2);
  EXPECT_LT(test::meanAbsDiff(out.data(), third.data(), third.size()), 10.0);

  // Three pictures were converted by now, and only the first of them may have set up the
  // conversion.
  EXPECT_EQ(1, cap.count(kReinit));
  ASSERT_GE(cap.find(kReinit), 0);
  const auto line = cap.lines()[cap.find(kReinit)];
  EXPECT_EQ("JNI_PART", line.tag);
  EXPECT_EQ(kReinit, line.text);
}

TEST(RgbDecode, ConversionIsRebuiltWhenTheResolutionIndexChanges) {
  bool ok = false;
  auto units = test::encodeStream(640, 360, 4, &ok);
  SKIP_WITHOUT_H264(ok);
  RgbDecode decoder;
  std::vector<uint8_t> out(kColourWorkFrameBytes, kCanary);
  LogCapture cap;
  decoder.DecodeRGB(units[0].data(), units[0].size(), out.data(), 2);
  decoder.DecodeRGB(units[1].data(), units[1].size(), out.data(), 2);  // picture 0 under index 2
  decoder.DecodeRGB(units[2].data(), units[2].size(), out.data(), 3);  // picture 1 under index 3
  decoder.DecodeRGB(units[3].data(), units[3].size(), out.data(), 3);  // picture 2, same index
  // Picture 0 sets the conversion up for index 2, and picture 1 rebuilds it for index 3 although
  // both are 640x360. Picture 2 reuses it, which makes two messages. The index that counts is the
  // one passed with the block that completes the picture.
  EXPECT_EQ(2, cap.count(kReinit));
}

// Which picture heights each resolution index accepts.
struct HeightCase {
  int resolution;
  int width, height;
  bool accepted;
};

class RgbDecodeHeight : public ::testing::TestWithParam<HeightCase> {};

TEST_P(RgbDecodeHeight, AcceptsOnlyTheHeightOfTheIndex) {
  const HeightCase c = GetParam();
  bool ok = false;
  // Two units complete exactly one picture, so a refusal is expected in the log exactly once.
  auto units = test::encodeStream(c.width, c.height, 2, &ok);
  SKIP_WITHOUT_H264(ok);
  RgbDecode decoder;
  std::vector<uint8_t> out(kColourWorkFrameBytes, kCanary);
  LogCapture cap;
  feed(decoder, units, out.data(), c.resolution);
  // The number after "RgbTypeID" is the height of the decoded picture, not an index. The two
  // trailing spaces belong to the message.
  const std::string mismatch = "rgb frame index and rgb data len not match rgbResolution " +
                               std::to_string(c.resolution) + " RgbTypeID " + std::to_string(c.height) + "  ";
  if (c.accepted) {
    EXPECT_FALSE(cap.contains("rgb frame index and rgb data len not match"));
    const auto first = test::makePicture(c.width, c.height, 0);
    EXPECT_LT(test::meanAbsDiff(out.data(), first.data(), first.size()), 10.0);
  } else {
    EXPECT_EQ(1, cap.count(mismatch));
    // The height is checked before the conversion is set up, so a refused picture leaves neither a
    // set-up message nor a written byte.
    EXPECT_FALSE(cap.contains(kReinit));
    EXPECT_TRUE(untouched(out));
  }
}

// Indices 2 and 3 both take 360 rows. The refused cases pair a valid index with another index's
// height, or use 4 and -1, just outside the valid indices 0 to 3.
INSTANTIATE_TEST_SUITE_P(Cases, RgbDecodeHeight,
                         ::testing::Values(HeightCase{0, 1920, 1080, true}, HeightCase{1, 1280, 720, true},
                                           HeightCase{2, 640, 360, true}, HeightCase{3, 640, 360, true},
                                           HeightCase{2, 1280, 720, false}, HeightCase{0, 1280, 720, false},
                                           HeightCase{4, 640, 360, false}, HeightCase{-1, 640, 360, false}),
                         [](const auto& p) {
                           const auto& c = p.param;
                           // Test names may not contain a minus sign, so -1 becomes "Minus1". The
                           // width is left out, so two cases with the same index and height would
                           // clash.
                           return "Index" +
                                  std::string(c.resolution < 0 ? "Minus1" : std::to_string(c.resolution)) +
                                  "Height" + std::to_string(c.height);
                         });

TEST(RgbDecode, BlockThatIsNoStreamWritesNothing) {
  RgbDecode decoder;
  std::vector<uint8_t> out(kColourWorkFrameBytes, kCanary);
  // Start codes followed by slices that reference parameter sets never sent, then plain junk.
  std::vector<uint8_t> block;
  for (int n = 0; n < 3; ++n) {
    // The second loop adds n to its bytes, so the three slices carry different data.
    block.insert(block.end(), {0x00, 0x00, 0x00, 0x01, 0x65, 0x88});
    for (int i = 0; i < 300; ++i) block.push_back(static_cast<uint8_t>(i * 73 + n));
  }
  std::vector<uint8_t> junk(4000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
  LogCapture cap;
  // Both blocks go through the same decoder three times, so input left in the parser from one call
  // meets the next one.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(0, decoder.DecodeRGB(block.data(), block.size(), out.data(), 2));
    EXPECT_EQ(0, decoder.DecodeRGB(junk.data(), junk.size(), out.data(), 2));
  }
  // Any of the three messages will do, because the test does not fix which stage turns the data
  // down.
  EXPECT_TRUE(cap.contains("Error sending a packet for decoding\n") ||
              cap.contains("Error during decoding\n") || cap.contains("Error while parsing\n"));
  EXPECT_FALSE(cap.contains(kReinit));
  EXPECT_TRUE(untouched(out));
}

TEST(RgbDecode, NullAndEmptyBlocksAreIgnored) {
  RgbDecode decoder;
  // Sixteen bytes are enough here, as none of the three calls may write. They cover null data with
  // a length, data with length 0, and a null output.
  std::vector<uint8_t> out(16, kCanary);
  uint8_t byte = 0;
  EXPECT_EQ(0, decoder.DecodeRGB(nullptr, 10, out.data(), 2));
  EXPECT_EQ(0, decoder.DecodeRGB(&byte, 0, out.data(), 2));
  EXPECT_EQ(0, decoder.DecodeRGB(&byte, 1, nullptr, 2));
  EXPECT_TRUE(untouched(out));
}

// Pictures whose height matches the index but whose packed RGB exceeds the work frame.
struct BoundCase {
  int resolution;
  int width, height;
  bool fits;
};

class RgbDecodeBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(RgbDecodeBound, RefusesPicturesLargerThanTheBuffer) {
  const BoundCase c = GetParam();
  bool ok = false;
  auto units = test::encodeStream(c.width, c.height, 2, &ok);
  SKIP_WITHOUT_H264(ok);
  RgbDecode decoder;
  const size_t rgbBytes = static_cast<size_t>(c.width) * c.height * 3;
  // Larger than the capacity we declare, so that a missing bound shows as written bytes.
  std::vector<uint8_t> out(rgbBytes + 4096, kCanary);
  LogCapture cap;
  // No capacity is passed, so the default of kColourWorkFrameBytes applies although the buffer is
  // larger.
  feed(decoder, units, out.data(), c.resolution);
  const std::string refused = "rgb frame " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                              " does not fit the colour buffer of 8294400 bytes\n";
  if (c.fits) {
    EXPECT_FALSE(cap.contains(refused));
    const auto first = test::makePicture(c.width, c.height, 0);
    EXPECT_LT(test::meanAbsDiff(out.data(), first.data(), first.size()), 10.0);
  } else {
    EXPECT_EQ(1, cap.count(refused));
    EXPECT_TRUE(untouched(out));
  }
}

// The refused widths are 16 pixels above the widest that fits: 2576 * 1080 * 3 = 8,346,240 and
// 7696 * 360 * 3 = 8,311,680, both above 8,294,400. Their heights suit their indices, so only the
// size bound can refuse them.
INSTANTIATE_TEST_SUITE_P(Cases, RgbDecodeBound,
                         ::testing::Values(BoundCase{0, 2560, 1080, true},  // exactly 8,294,400 bytes
                                           BoundCase{0, 2576, 1080, false}, BoundCase{2, 7696, 360, false}),
                         [](const auto& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

TEST(RgbDecode, NewPictureSizeUnderTheSameIndexGetsItsOwnConversion) {
  bool ok = false;
  auto wide = test::encodeStream(640, 360, 2, &ok);
  SKIP_WITHOUT_H264(ok);
  auto narrow = test::encodeStream(480, 360, 2, &ok);
  RgbDecode decoder;
  std::vector<uint8_t> out(kColourWorkFrameBytes, kCanary);
  LogCapture cap;
  feed(decoder, wide, out.data(), 2);                                // wide picture 0
  feed(decoder, narrow, out.data(), 2);                              // wide picture 1, narrow picture 0
  // The wide unit serves only to mark the end of the narrow stream's last picture. The buffer then
  // starts with 480 * 360 * 3 = 518,400 bytes of it, with rows shorter than those of the 640-pixel
  // pictures before.
  decoder.DecodeRGB(wide[0].data(), wide[0].size(), out.data(), 2);  // completes narrow picture 1
  const auto expected = test::makePicture(480, 360, 1);
  EXPECT_LT(test::meanAbsDiff(out.data(), expected.data(), expected.size()), 10.0);
  EXPECT_EQ(1, cap.count(kReinit)) << "the index did not change";
}

TEST(RgbDecode, NullPictureReleasesTheConversion) {
  bool ok = false;
  auto units = test::encodeStream(640, 360, 3, &ok);
  SKIP_WITHOUT_H264(ok);
  RgbDecode decoder;
  std::vector<uint8_t> out(kColourWorkFrameBytes, kCanary);
  LogCapture cap;
  decoder.DecodeRGB(units[0].data(), units[0].size(), out.data(), 2);
  decoder.DecodeRGB(units[1].data(), units[1].size(), out.data(), 2);
  // A null picture drops the conversion that picture 0 set up. Picture 1 therefore sets it up
  // again under the unchanged index 2, which gives the second message.
  decoder.ToBGR24(nullptr, out.data(), 2);
  decoder.DecodeRGB(units[2].data(), units[2].size(), out.data(), 2);
  EXPECT_EQ(2, cap.count(kReinit));
  const auto second = test::makePicture(640, 360, 1);
  EXPECT_LT(test::meanAbsDiff(out.data(), second.data(), second.size()), 10.0);
}

}  // namespace
}  // namespace tarnel
