// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the MJPEG decoder: sizes, failures and the bound on the output buffer.
#include "colour/Mjpeg2Rgb.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "ColourTestSupport.h"
#include "LogCapture.h"

namespace tarnel {
namespace {

using test::LogCapture;

const char kSizeWrong[] = "ERROR in turbo decode while width or height is not right:\n \n";
const char kHeaderFailed[] = "ERROR in turbo decode while reading JPEG header:\n \n";
const char kDecompressFailed[] = "ERROR in turbo decode while decompressing JPEG image:\n \n";
const char kTooLarge[] = "ERROR in turbo decode while checking picture size against the output buffer:\n \n";

TEST(Mjpeg2Rgb, DecodesPackedRgbInRedGreenBlueOrder) {
  const auto original = test::makePicture(640, 360);
  auto jpeg = virt::EncodeJpeg(original.data(), 640, 360, 95);
  ASSERT_FALSE(jpeg.empty());
  std::vector<uint8_t> out(kColourWorkFrameBytes, 0);
  LogCapture cap;
  EXPECT_EQ(0, Mjpeg2Rgb_new(jpeg.data(), 640, 360, static_cast<int>(jpeg.size()), out.data()));
  EXPECT_EQ(0, cap.count("ERROR in turbo decode"));
  // Lossy, but close to the picture we encoded; a channel swap would be far off.
  EXPECT_LT(test::meanAbsDiff(out.data(), original.data(), original.size()), 4.0);
  // Rows are tightly packed: nothing written past width * height * 3.
  EXPECT_EQ(0, out[original.size()]);
  // The line carries the common prefix with this function's name.
  ASSERT_TRUE(jpeg.size() > 100);
  jpeg.resize(jpeg.size() / 2);
  Mjpeg2Rgb_new(jpeg.data(), 640, 360, static_cast<int>(jpeg.size()), out.data());
  ASSERT_TRUE(cap.contains(kDecompressFailed));
  EXPECT_NE(std::string::npos, cap.lines()[0].text.find(":Mjpeg2Rgb_new]:"));
  EXPECT_EQ("UVCPreview", cap.lines()[0].tag);
}

TEST(Mjpeg2Rgb, OtherHeaderSizeDecodesAtHeaderSizeAndFails) {
  const auto original = test::makePicture(1280, 720);
  auto jpeg = virt::EncodeJpeg(original.data(), 1280, 720);
  int w = 0, h = 0;
  const auto reference = test::referenceDecode(jpeg, &w, &h);
  ASSERT_EQ(1280, w);
  std::vector<uint8_t> out(kColourWorkFrameBytes, 0);
  LogCapture cap;
  EXPECT_EQ(-1, Mjpeg2Rgb_new(jpeg.data(), 1920, 1080, static_cast<int>(jpeg.size()), out.data()));
  EXPECT_EQ(1, cap.count(kSizeWrong));
  EXPECT_EQ(0, std::memcmp(out.data(), reference.data(), reference.size()));
  EXPECT_EQ(0, out[reference.size()]);
}

constexpr int kWhole = INT_MIN;

struct BadInput {
  const char* name;
  std::vector<uint8_t> bytes;
  int length;  // kWhole: the size of `bytes`
  bool nullOut;
  const char* message;  // nullptr: no line at all
};

class Mjpeg2RgbBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(Mjpeg2RgbBadInput, FailsWithOneLine) {
  const BadInput& c = GetParam();
  std::vector<uint8_t> out(kColourWorkFrameBytes, 0x5A);
  std::vector<uint8_t> bytes = c.bytes;
  LogCapture cap;
  const int length = c.length == kWhole ? static_cast<int>(bytes.size()) : c.length;
  EXPECT_EQ(-1, Mjpeg2Rgb_new(bytes.empty() ? nullptr : bytes.data(), 640, 360, length,
                              c.nullOut ? nullptr : out.data()));
  if (c.message) {
    EXPECT_EQ(1, cap.count(c.message));
    EXPECT_EQ(1, cap.count("ERROR in turbo decode"));
  } else {
    EXPECT_EQ(0, cap.count("ERROR in turbo decode"));
  }
}

std::vector<uint8_t> goodJpeg() {
  const auto p = test::makePicture(640, 360);
  return virt::EncodeJpeg(p.data(), 640, 360);
}

std::vector<uint8_t> truncatedJpeg() {
  auto j = goodJpeg();
  j.resize(j.size() / 3);
  return j;
}

std::vector<uint8_t> startMarkerThenJunk() {
  std::vector<uint8_t> b = {0xFF, 0xD8};
  for (int i = 0; i < 500; ++i) b.push_back(static_cast<uint8_t>(i * 37 + 11));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mjpeg2RgbBadInput,
    ::testing::Values(BadInput{"NullData", {}, 100, false, nullptr},
                      BadInput{"NullOut", goodJpeg(), kWhole, true, nullptr},
                      BadInput{"StartMarkerThenJunk", startMarkerThenJunk(), kWhole, false, kHeaderFailed},
                      BadInput{"ZeroLength", goodJpeg(), 0, false, kHeaderFailed},
                      BadInput{"NegativeLength", goodJpeg(), -5, false, kHeaderFailed},
                      BadInput{"Truncated", truncatedJpeg(), kWhole, false, kDecompressFailed}),
    [](const auto& p) { return std::string(p.param.name); });

// The header decides how much the decoder writes; the work frame holds 1920 x 1080 x 4 bytes.
struct SizeCase {
  int width, height;
  bool fits;
};

class Mjpeg2RgbBound : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Mjpeg2RgbBound, RefusesPicturesLargerThanTheBuffer) {
  const SizeCase c = GetParam();
  const auto original = test::makePicture(c.width, c.height);
  auto jpeg = virt::EncodeJpeg(original.data(), c.width, c.height, 50);
  ASSERT_FALSE(jpeg.empty());
  // A buffer larger than the capacity we declare, so that a missing bound shows as written bytes.
  const size_t rgbBytes = original.size();
  std::vector<uint8_t> out(rgbBytes + 4096, 0xA5);
  LogCapture cap;
  const int result = Mjpeg2Rgb_new(jpeg.data(), c.width, c.height, static_cast<int>(jpeg.size()), out.data());
  if (c.fits) {
    EXPECT_EQ(0, result);
    EXPECT_FALSE(cap.contains(kTooLarge));
    EXPECT_LT(test::meanAbsDiff(out.data(), original.data(), rgbBytes), 8.0);
  } else {
    EXPECT_EQ(-1, result);
    EXPECT_EQ(1, cap.count(kTooLarge));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(0xA5, out[i]) << "byte " << i << " written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Mjpeg2RgbBound,
                         ::testing::Values(SizeCase{1920, 1440, true},   // exactly 8,294,400 bytes
                                           SizeCase{1920, 1448, false},  // 46,080 bytes over
                                           SizeCase{2576, 1080, false}),
                         [](const auto& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

// The kept decompressor against a fresh one per picture, over a stream that
// mixes good pictures with every kind of failure: same result, same decoded
// bytes, same lines (with the decoder's name); a failure does not spoil the
// pictures after it.
TEST(MjpegDecoder, SameAsOneDecompressorPerPicture) {
  const auto other = test::makePicture(1280, 720, 2);
  struct Step {
    std::vector<uint8_t> bytes;
    unsigned width, height;
  };
  const std::vector<Step> steps = {
      {goodJpeg(), 640, 360},
      {truncatedJpeg(), 640, 360},
      {goodJpeg(), 640, 360},
      {startMarkerThenJunk(), 640, 360},
      {virt::EncodeJpeg(other.data(), 1280, 720), 1920, 1080},  // decoded at its own size, -1
      {virt::EncodeJpeg(other.data(), 1280, 720), 1280, 720},
      {goodJpeg(), 640, 360},
  };
  MjpegDecoder kept;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<uint8_t> bytes = steps[i].bytes;
    std::vector<uint8_t> expected(kColourWorkFrameBytes, 0x33), out(kColourWorkFrameBytes, 0x33);
    LogCapture freshCap;
    const int fresh = Mjpeg2Rgb_new(bytes.data(), steps[i].width, steps[i].height,
                                    static_cast<int>(bytes.size()), expected.data());
    const auto freshLines = freshCap.lines();
    LogCapture keptCap;
    const int result = kept.decode(bytes.data(), steps[i].width, steps[i].height,
                                   static_cast<int>(bytes.size()), out.data());
    const auto keptLines = keptCap.lines();
    EXPECT_EQ(fresh, result) << "step " << i;
    EXPECT_TRUE(expected == out) << "step " << i;
    ASSERT_EQ(freshLines.size(), keptLines.size()) << "step " << i;
    for (size_t k = 0; k < keptLines.size(); ++k) {
      EXPECT_NE(std::string::npos, keptLines[k].text.find(":Mjpeg2Rgb_new]:")) << keptLines[k].text;
      const std::string& a = freshLines[k].text;
      const std::string& b = keptLines[k].text;
      EXPECT_EQ(a.substr(a.find("]:")), b.substr(b.find("]:")));
    }
  }
  EXPECT_EQ(-1, kept.decode(nullptr, 640, 360, 100, nullptr));
}

// A textured picture (smooth ramps plus noise, so every block has detail and
// every colour difference is exercised) in a given chroma subsampling.
std::vector<uint8_t> texturedJpeg(int width, int height, int subsampling, int flags = 0, int seed = 1) {
  cv::Mat picture(height, width, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(picture, cv::RNG::UNIFORM, 0, 96);
  const auto ramps = test::makePicture(width, height, seed);
  for (size_t i = 0; i < ramps.size(); ++i)
    picture.data[i] = static_cast<uint8_t>(picture.data[i] + ramps[i] * 5 / 8);
  tjhandle h = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (tjCompress2(h, picture.data, width, 0, height, TJPF_RGB, &jpeg, &size, subsampling, 90, flags) == 0) {
    out.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(h);
  return out;
}

struct ColumnCase {
  const char* name;
  int width, height;
  int subsampling;
  int flags;  // TurboJPEG compression flags (progressive)
  unsigned firstColumn, columns;
};

class MjpegDecoderColumns : public ::testing::TestWithParam<ColumnCase> {};

// The columns asked for are exactly those of the whole-picture decode, for
// every subsampling and for cuts in the middle and at either edge; nothing is
// written outside the rows of the picture.
TEST_P(MjpegDecoderColumns, EqualTheWholeDecode) {
  const ColumnCase& c = GetParam();
  MjpegDecoder decoder;
  for (int seed = 1; seed <= 2; ++seed) {
    auto jpeg = texturedJpeg(c.width, c.height, c.subsampling, c.flags, seed);
    ASSERT_FALSE(jpeg.empty());
    int w = 0, h = 0;
    const auto reference = test::referenceDecode(jpeg, &w, &h);
    ASSERT_EQ(static_cast<size_t>(c.width) * c.height * 3, reference.size());
    std::vector<uint8_t> out(reference.size() + 64, 0x5A);
    LogCapture cap;
    ASSERT_EQ(0, decoder.decodeColumns(jpeg.data(), c.width, c.height, static_cast<int>(jpeg.size()),
                                       out.data(), reference.size(), c.firstColumn, c.columns));
    EXPECT_EQ(0, cap.count("ERROR in turbo decode"));
    const size_t stride = static_cast<size_t>(c.width) * 3;
    for (int y = 0; y < c.height; ++y) {
      const size_t at = y * stride + c.firstColumn * 3u;
      ASSERT_EQ(0, std::memcmp(&reference[at], &out[at], c.columns * 3u)) << "row " << y << ", seed " << seed;
    }
    for (size_t i = reference.size(); i < out.size(); ++i)
      ASSERT_EQ(0x5A, out[i]) << "written past the picture";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MjpegDecoderColumns,
    ::testing::Values(ColumnCase{"Cut420", 640, 360, TJSAMP_420, 0, 80, 480},
                      ColumnCase{"Cut422", 640, 360, TJSAMP_422, 0, 80, 480},
                      ColumnCase{"Cut444", 640, 360, TJSAMP_444, 0, 80, 480},
                      ColumnCase{"Cut440", 640, 360, TJSAMP_440, 0, 80, 480},
                      ColumnCase{"Cut411", 640, 360, TJSAMP_411, 0, 80, 480},
                      ColumnCase{"CutGrey", 640, 360, TJSAMP_GRAY, 0, 80, 480},
                      ColumnCase{"CutProgressive", 640, 360, TJSAMP_420, TJFLAG_PROGRESSIVE, 80, 480},
                      // Not on block edges, at the picture's edges, a single column, all of them.
                      ColumnCase{"Unaligned420", 640, 360, TJSAMP_420, 0, 37, 301},
                      ColumnCase{"LeftEdge", 640, 360, TJSAMP_420, 0, 0, 100},
                      ColumnCase{"RightEdge", 640, 360, TJSAMP_422, 0, 590, 50},
                      ColumnCase{"OneColumn", 640, 360, TJSAMP_420, 0, 321, 1},
                      ColumnCase{"Whole", 640, 360, TJSAMP_420, 0, 0, 640},
                      // Width and height not multiples of the blocks.
                      ColumnCase{"OddSize", 203, 77, TJSAMP_420, 0, 50, 100}),
    [](const auto& p) { return std::string(p.param.name); });

// The column decode over the same mixed stream as above: the same results and
// lines as the whole-picture decode, the same columns when a picture decodes,
// and a failure does not spoil the pictures after it.
TEST(MjpegDecoderColumns, SameResultsAndLinesAsTheWholeDecode) {
  const auto other = test::makePicture(1280, 720, 2);
  auto narrow = texturedJpeg(480, 360, TJSAMP_420);
  struct Step {
    std::vector<uint8_t> bytes;
    unsigned width, height;
  };
  const std::vector<Step> steps = {
      {goodJpeg(), 640, 360},
      {truncatedJpeg(), 640, 360},
      {goodJpeg(), 640, 360},
      {startMarkerThenJunk(), 640, 360},
      {virt::EncodeJpeg(other.data(), 1280, 720), 640, 360},  // decoded at its own size, -1
      {narrow, 480, 360},                                     // narrower than the columns asked for
      {texturedJpeg(640, 360, TJSAMP_422), 640, 360},
      {goodJpeg(), 640, 360},
  };
  MjpegDecoder whole, columns;
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<uint8_t> bytes = steps[i].bytes;
    const int length = static_cast<int>(bytes.size());
    std::vector<uint8_t> expected(kColourWorkFrameBytes, 0x33), out(kColourWorkFrameBytes, 0x33);
    LogCapture wholeCap;
    const int wholeResult =
        whole.decode(bytes.data(), steps[i].width, steps[i].height, length, expected.data());
    const auto wholeLines = wholeCap.lines();
    LogCapture columnsCap;
    const int result = columns.decodeColumns(bytes.data(), steps[i].width, steps[i].height, length,
                                             out.data(), kColourWorkFrameBytes, 80, 480);
    const auto columnLines = columnsCap.lines();
    EXPECT_EQ(wholeResult, result) << "step " << i;
    if (wholeResult == 0) {
      const size_t stride = steps[i].width * 3u;
      for (unsigned y = 0; y < steps[i].height; ++y) {
        ASSERT_EQ(0, std::memcmp(&expected[y * stride + 240], &out[y * stride + 240], 480 * 3))
            << "step " << i << ", row " << y;
      }
    }
    ASSERT_EQ(wholeLines.size(), columnLines.size()) << "step " << i;
    for (size_t k = 0; k < columnLines.size(); ++k) {
      EXPECT_NE(std::string::npos, columnLines[k].text.find(":Mjpeg2Rgb_new]:")) << columnLines[k].text;
      const std::string& a = wholeLines[k].text;
      const std::string& b = columnLines[k].text;
      EXPECT_EQ(a.substr(a.find("]:")), b.substr(b.find("]:")));
    }
  }
  EXPECT_EQ(-1, columns.decodeColumns(nullptr, 640, 360, 100, nullptr, kColourWorkFrameBytes, 80, 480));
}

}  // namespace
}  // namespace tarnel
