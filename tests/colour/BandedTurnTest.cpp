// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the decode in bands and of the turn of each band while it is in the cache.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <vector>

#include "ColourTestSupport.h"
#include "LogCapture.h"
#include "colour/ColourProcessor.h"
#include "colour/Mjpeg2Rgb.h"
#include "colour/RgbDecode.h"
#include "frames/FrameRecycler.h"

namespace tarnel {
namespace {

using test::LogCapture;

const char kDecompressFailed[] = "ERROR in turbo decode while decompressing JPEG image:\n \n";

// The whole picture turned at once, the reference every band must land in.
std::vector<uint8_t> turnedWhole(const std::vector<uint8_t>& src, int width, int height) {
  cv::Mat in(height, width, CV_8UC3, const_cast<uint8_t*>(src.data()));
  cv::Mat expected;
  cv::transpose(in, expected);
  cv::flip(expected, expected, 0);
  return std::vector<uint8_t>(expected.data, expected.data + expected.total() * 3);
}

struct BandCase {
  int width, height, band;
};

class TurnInBands : public ::testing::TestWithParam<BandCase> {};

// Band by band into a turned picture with a row gap: each band lands where
// the whole turn puts it, and a band writes nothing outside its own pixels
// (the vector kernel stores 16 bytes where a block has 12).
TEST_P(TurnInBands, EachBandLandsWhereTheWholeTurnPutsIt) {
  const BandCase c = GetParam();
  std::vector<uint8_t> src(static_cast<size_t>(c.width) * c.height * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 29 + i / 5);
  const std::vector<uint8_t> expected = turnedWhole(src, c.width, c.height);
  const size_t gap = 7;
  const size_t rowBytes = static_cast<size_t>(c.height) * 3, dstStride = rowBytes + gap;
  std::vector<uint8_t> dst(dstStride * c.width, 0xEE);
  const size_t srcStride = static_cast<size_t>(c.width) * 3;
  for (int j0 = 0; j0 < c.height; j0 += c.band) {
    const int n = j0 + c.band <= c.height ? c.band : c.height - j0;
    std::vector<uint8_t> before = dst;
    rotateRgb90CounterClockwiseInto(src.data() + j0 * srcStride, c.width, n, srcStride, dst.data() + j0 * 3,
                                    dstStride);
    for (size_t i = 0; i < dst.size(); ++i) {
      const size_t column = (i % dstStride) / 3;
      const bool inBand =
          i % dstStride < rowBytes && static_cast<int>(column) >= j0 && static_cast<int>(column) < j0 + n;
      if (!inBand) {
        ASSERT_EQ(before[i], dst[i]) << "byte " << i << " outside the band from row " << j0;
      }
    }
  }
  for (int i = 0; i < c.width; ++i) {
    ASSERT_EQ(0, std::memcmp(expected.data() + i * rowBytes, dst.data() + i * dstStride, rowBytes))
        << "turned row " << i;
  }
}

// Widths both sides of the vector kernel's eight pixels (the portable form
// below them), band heights of every remainder by four, the decoder's band.
INSTANTIATE_TEST_SUITE_P(Cases, TurnInBands,
                         ::testing::Values(BandCase{7, 40, 16}, BandCase{8, 33, 16}, BandCase{33, 17, 5},
                                           BandCase{64, 64, 16}, BandCase{65, 70, 6}, BandCase{40, 41, 7},
                                           BandCase{120, 100, 16}, BandCase{97, 300, 128},
                                           BandCase{19, 22, 1}));

struct Band {
  unsigned first, count;
  std::vector<uint8_t> rows;
};

void keepBand(void* context, const unsigned char* rows, size_t stride, unsigned first, unsigned count) {
  auto* bands = static_cast<std::vector<Band>*>(context);
  Band b{first, count, {}};
  for (unsigned k = 0; k < count; ++k)
    b.rows.insert(b.rows.end(), rows + k * stride, rows + k * stride + stride);
  bands->push_back(std::move(b));
}

class DecodeInBands : public ::testing::TestWithParam<cv::Size> {};

// The bands follow each other from the top, none larger than kBandRows, and
// together they are the picture decode() gives, byte for byte.
TEST_P(DecodeInBands, BandsTogetherAreTheWholeDecode) {
  const cv::Size s = GetParam();
  const auto jpeg = virt::EncodeJpeg(test::makePicture(s.width, s.height).data(), s.width, s.height);
  int w = 0, h = 0;
  const auto reference = test::referenceDecode(jpeg, &w, &h);
  ASSERT_EQ(s.width, w);
  MjpegDecoder decoder;
  // Twice: the decompressor is kept from picture to picture.
  for (int round = 0; round < 2; ++round) {
    std::vector<Band> bands;
    LogCapture cap;
    ASSERT_EQ(0, decoder.decodeBands(const_cast<uint8_t*>(jpeg.data()), s.width, s.height,
                                     static_cast<int>(jpeg.size()), &keepBand, &bands));
    EXPECT_EQ(0, cap.count("ERROR"));
    std::vector<uint8_t> joined;
    unsigned next = 0;
    for (const Band& b : bands) {
      EXPECT_EQ(next, b.first);
      EXPECT_GE(b.count, 1u);
      EXPECT_LE(b.count, MjpegDecoder::kBandRows);
      next = b.first + b.count;
      joined.insert(joined.end(), b.rows.begin(), b.rows.end());
    }
    EXPECT_EQ(static_cast<unsigned>(s.height), next);
    ASSERT_EQ(reference.size(), joined.size());
    EXPECT_EQ(0, std::memcmp(reference.data(), joined.data(), joined.size())) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodeInBands,
                         ::testing::Values(cv::Size(1920, 1080), cv::Size(1280, 720), cv::Size(640, 360),
                                           cv::Size(33, 17), cv::Size(8, 1)));

// What the band decode leaves to decode(): a header of another size and
// anything that is no JPEG come back as 1 with nothing handed over and no
// line; a picture cut short fails with decode()'s line after its first bands.
TEST(DecodeInBands, LeavesOtherPicturesToTheWholeDecodeAndFailsCutOnes) {
  auto jpeg = virt::EncodeJpeg(test::makePicture(1280, 720).data(), 1280, 720);
  MjpegDecoder decoder;
  std::vector<Band> bands;
  {
    LogCapture cap;
    EXPECT_EQ(1,
              decoder.decodeBands(jpeg.data(), 1920, 1080, static_cast<int>(jpeg.size()), &keepBand, &bands));
    std::vector<uint8_t> junk(500, 0x42);
    EXPECT_EQ(1, decoder.decodeBands(junk.data(), 1280, 720, 500, &keepBand, &bands));
    EXPECT_EQ(1, decoder.decodeBands(jpeg.data(), 1280, 720, 0, &keepBand, &bands));
    EXPECT_EQ(1, decoder.decodeBands(nullptr, 1280, 720, 100, &keepBand, &bands));
    EXPECT_EQ(0u, bands.size());
    EXPECT_EQ(0, cap.count("ERROR"));
  }
  jpeg.resize(jpeg.size() / 2);
  LogCapture cap;
  EXPECT_EQ(-1,
            decoder.decodeBands(jpeg.data(), 1280, 720, static_cast<int>(jpeg.size()), &keepBand, &bands));
  EXPECT_EQ(1, cap.count(kDecompressFailed));
  EXPECT_GT(bands.size(), 0u);
  // The same decoder still decodes a whole picture afterwards.
  const auto whole = virt::EncodeJpeg(test::makePicture(640, 360).data(), 640, 360);
  bands.clear();
  EXPECT_EQ(0, decoder.decodeBands(const_cast<uint8_t*>(whole.data()), 640, 360,
                                   static_cast<int>(whole.size()), &keepBand, &bands));
}

struct FrameDeleter {
  void operator()(uvc_frame* f) const { FrameRecycler::recycle(f); }
};
using FramePtr = std::unique_ptr<uvc_frame, FrameDeleter>;

class TurnedStage : public ::testing::TestWithParam<cv::Size> {};

// The stage's frame at 1920x1080 and 1280x720 (turned as decoded): the
// reference decode turned, with the frame's fields; a picture cut short
// is dropped with the decoder's line and the stage's, as before.
TEST_P(TurnedStage, FrameIsTheDecodedPictureTurned) {
  const cv::Size s = GetParam();
  auto jpeg = virt::EncodeJpeg(test::makePicture(s.width, s.height, 1).data(), s.width, s.height);
  int w = 0, h = 0;
  const auto expected = turnedWhole(test::referenceDecode(jpeg, &w, &h), s.width, s.height);
  std::vector<uint8_t> workBuffer(kColourWorkFrameBytes, 0xA5);
  uvc_frame work{};
  work.data = workBuffer.data();
  work.data_bytes = workBuffer.size();
  uvc_frame raw{};
  raw.data = jpeg.data();
  raw.data_bytes = jpeg.size();
  raw.width = static_cast<uint32_t>(s.width);
  raw.height = static_cast<uint32_t>(s.height);
  raw.sequence = 9;
  raw.frametypeid = 1;
  ColourStageSettings settings;
  settings.rgbResolution = s.width == 1920 ? 0 : 1;
  ColourProcessor processor;
  RgbDecode h264;
  FrameRecycler frames;
  int32_t codec = -1;
  for (int round = 0; round < 2; ++round) {
    FramePtr out(processor.do_rgb_process(&raw, &h264, &work, settings, &codec, &frames));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(0, codec);
    EXPECT_EQ(static_cast<uint32_t>(s.height), out->width);
    EXPECT_EQ(static_cast<uint32_t>(s.width), out->height);
    ASSERT_EQ(expected.size(), out->data_bytes);
    EXPECT_EQ(0, std::memcmp(expected.data(), out->data, expected.size()));
    EXPECT_EQ(9u, out->sequence);
  }
  jpeg.resize(jpeg.size() / 2);
  raw.data_bytes = jpeg.size();
  LogCapture cap;
  EXPECT_EQ(nullptr, processor.do_rgb_process(&raw, &h264, &work, settings, &codec, &frames));
  EXPECT_EQ(1, cap.count(kDecompressFailed));
  EXPECT_EQ(1, cap.count("mjpeg decocode failed!"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TurnedStage, ::testing::Values(cv::Size(1920, 1080), cv::Size(1280, 720)));

// With room asked for in front of the picture (the frame for delivery), the
// picture is the last width x height x 3 bytes of data_bytes, the same
// bytes as without: turned as decoded at 1920x1080, cut, scaled and turned
// at 640x360 (written from the work frame).
TEST(ColourFrameForDelivery, PictureBehindTheRoomInFrontIsTheSame) {
  for (const cv::Size s : {cv::Size(1920, 1080), cv::Size(640, 360)}) {
    const auto jpeg = virt::EncodeJpeg(test::makePicture(s.width, s.height, 2).data(), s.width, s.height);
    std::vector<uint8_t> workBuffer(kColourWorkFrameBytes, 0xA5);
    uvc_frame work{};
    work.data = workBuffer.data();
    work.data_bytes = workBuffer.size();
    uvc_frame raw{};
    raw.data = const_cast<uint8_t*>(jpeg.data());
    raw.data_bytes = jpeg.size();
    raw.width = static_cast<uint32_t>(s.width);
    raw.height = static_cast<uint32_t>(s.height);
    raw.frametypeid = 1;
    ColourStageSettings settings;
    settings.rgbResolution = s.width == 1920 ? 0 : 2;
    ColourProcessor processor;
    RgbDecode h264;
    FrameRecycler frames;
    int32_t codec = -1;
    FramePtr plain(processor.do_rgb_process(&raw, &h264, &work, settings, &codec, &frames));
    ASSERT_NE(plain, nullptr);
    const size_t lead = static_cast<size_t>(plain->width) * plain->height * 4;
    FramePtr led(processor.do_rgb_process(&raw, &h264, &work, settings, &codec, &frames, lead));
    ASSERT_NE(led, nullptr);
    EXPECT_EQ(plain->width, led->width);
    EXPECT_EQ(plain->height, led->height);
    ASSERT_EQ(lead + plain->data_bytes, led->data_bytes);
    EXPECT_EQ(0, std::memcmp(plain->data, static_cast<uint8_t*>(led->data) + lead, plain->data_bytes))
        << s.width << "x" << s.height;
  }
}

}  // namespace
}  // namespace tarnel
