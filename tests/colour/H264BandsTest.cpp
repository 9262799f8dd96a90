// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the H.264 conversion in bands: the bands together are the whole picture's conversion, the stage's
// turned frame is the whole picture turned, and a block without a picture still gives the last one.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ColourTestSupport.h"
#include "colour/ColourBuffers.h"
#include "colour/ColourProcessor.h"
#include "colour/RgbDecode.h"
#include "frames/FrameRecycler.h"

namespace tarnel {
namespace {

const uint8_t kCanary = 0x5A;

struct BandCase {
  int width, height, resolution;
};

std::string caseName(const ::testing::TestParamInfo<BandCase>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_res" +
         std::to_string(info.param.resolution);
}

// The bands a sink got, put together where their rows belong.
struct Collected {
  std::vector<uint8_t> picture;
  int width = 0;
  int bands = 0;
  int rowsSeen = 0;
  bool tooLarge = false;
  bool oddStart = false;
};

void collect(void* context, const uint8_t* rows, size_t stride, int firstRow, int count) {
  auto& c = *static_cast<Collected*>(context);
  const size_t rowBytes = static_cast<size_t>(c.width) * 3u;
  ++c.bands;
  c.rowsSeen += count;
  c.tooLarge |= count > RgbDecode::kBandRows || count <= 0;
  c.oddStart |= firstRow % 2 != 0;
  for (int r = 0; r < count; ++r) {
    std::memcpy(c.picture.data() + static_cast<size_t>(firstRow + r) * rowBytes, rows + r * stride, rowBytes);
  }
}

class H264Bands : public ::testing::TestWithParam<BandCase> {};

// Every block through DecodeBands and, in a second decoder, through DecodeRGB
// of the whole picture: what the sink got (or, where the picture does not go
// in bands, the buffer) is the whole conversion's bytes, block by block.
TEST_P(H264Bands, BandsTogetherAreTheWholeConversion) {
  const BandCase c = GetParam();
  bool ok = false;
  auto units = test::encodeStream(c.width, c.height, 4, &ok);
  SKIP_WITHOUT_H264(ok);
  const size_t bytes = static_cast<size_t>(c.width) * c.height * 3u;
  const bool straight = c.width % 16 == 0;
  RgbDecode banded, whole;
  std::vector<uint8_t> bandedOut(kColourWorkFrameBytes, kCanary), wholeOut(kColourWorkFrameBytes, kCanary);
  Collected got;
  got.width = c.width;
  for (size_t i = 0; i < units.size(); ++i) {
    got.picture.assign(bytes, kCanary);
    got.bands = got.rowsSeen = 0;
    const bool toSink = banded.DecodeBands(units[i].data(), units[i].size(), bandedOut.data(), c.resolution,
                                           bandedOut.size(), c.width, c.height, collect, &got);
    whole.DecodeRGB(units[i].data(), units[i].size(), wholeOut.data(), c.resolution, wholeOut.size());
    if (i == 0) {
      // The parser holds the first picture until the next block starts: nothing to give yet.
      EXPECT_FALSE(toSink);
      EXPECT_EQ(0, got.bands);
      EXPECT_EQ(0, std::memcmp(bandedOut.data(), wholeOut.data(), bandedOut.size()));
      continue;
    }
    EXPECT_EQ(straight, toSink) << "block " << i;
    if (toSink) {
      EXPECT_EQ(c.height, got.rowsSeen);
      EXPECT_EQ((c.height + RgbDecode::kBandRows - 1) / RgbDecode::kBandRows, got.bands);
      EXPECT_FALSE(got.tooLarge);
      EXPECT_FALSE(got.oddStart);
      EXPECT_EQ(0, std::memcmp(got.picture.data(), wholeOut.data(), bytes)) << "block " << i;
      EXPECT_EQ(kCanary, bandedOut[0]) << "the buffer is not written";
    } else {
      EXPECT_EQ(0, got.bands);
      EXPECT_EQ(0, std::memcmp(bandedOut.data(), wholeOut.data(), bandedOut.size())) << "block " << i;
    }
  }
  // A block that completes no picture: the last one again, from where it went;
  // then the whole conversion's buffer gets it as DecodeRGB left it.
  std::vector<uint8_t> junk(64, 0);
  got.picture.assign(bytes, kCanary);
  const bool again = banded.DecodeBands(junk.data(), junk.size(), bandedOut.data(), c.resolution,
                                        bandedOut.size(), c.width, c.height, collect, &got);
  whole.DecodeRGB(junk.data(), junk.size(), wholeOut.data(), c.resolution, wholeOut.size());
  EXPECT_EQ(straight, again);
  const uint8_t* last = again ? got.picture.data() : bandedOut.data();
  EXPECT_EQ(0, std::memcmp(last, wholeOut.data(), bytes));
  banded.DecodeRGB(junk.data(), junk.size(), bandedOut.data(), c.resolution, bandedOut.size());
  whole.DecodeRGB(junk.data(), junk.size(), wholeOut.data(), c.resolution, wholeOut.size());
  EXPECT_EQ(0, std::memcmp(bandedOut.data(), wholeOut.data(), bandedOut.size()));
}

// swscale converts a band of rows (its planes from the band's first row on,
// the band starting on an even row) to the bytes of those rows in the
// conversion of the whole picture: the conversion where Yuv420ToRgb is not
// used (ARM, processors without AVX2) relies on it.
TEST_P(H264Bands, SwscaleBandsAreItsWholeConversion) {
  const BandCase c = GetParam();
  bool ok = false;
  auto units = test::encodeStream(c.width, c.height, 2, &ok);
  SKIP_WITHOUT_H264(ok);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ASSERT_TRUE(ctx != nullptr && pkt != nullptr && frame != nullptr);
  ASSERT_EQ(0, avcodec_open2(ctx, codec, nullptr));
  std::vector<uint8_t> padded = units[0];
  padded.resize(units[0].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  pkt->data = padded.data();
  pkt->size = static_cast<int>(units[0].size());
  ASSERT_EQ(0, avcodec_send_packet(ctx, pkt));
  ASSERT_EQ(0, avcodec_send_packet(ctx, nullptr));
  ASSERT_EQ(0, avcodec_receive_frame(ctx, frame));
  const size_t stride = static_cast<size_t>(frame->width) * 3u;
  std::vector<uint8_t> wholeRgb(stride * frame->height + 64, 0), bandRgb(wholeRgb.size(), 0);
  SwsContext* sws =
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                     frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, sws);
  uint8_t* const dst[4] = {wholeRgb.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {static_cast<int>(stride), 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  for (int y0 = 0; y0 < frame->height; y0 += RgbDecode::kBandRows) {
    const int rows = std::min(RgbDecode::kBandRows, frame->height - y0);
    const uint8_t* const src[4] = {frame->data[0] + y0 * frame->linesize[0],
                                   frame->data[1] + y0 / 2 * frame->linesize[1],
                                   frame->data[2] + y0 / 2 * frame->linesize[2], nullptr};
    uint8_t* const band[4] = {bandRgb.data() + y0 * stride, nullptr, nullptr, nullptr};
    sws_scale(sws, src, frame->linesize, 0, rows, band, dstStride);
  }
  // Whole rows only: at widths other than whole steps the x86-64 converter writes past a row's end.
  for (int y = 0; y < frame->height; ++y) {
    ASSERT_EQ(0, std::memcmp(wholeRgb.data() + y * stride, bandRgb.data() + y * stride, stride))
        << "row " << y;
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

struct FrameDeleter {
  void operator()(uvc_frame* f) const { FrameRecycler::recycle(f); }
};
using FramePtr = std::unique_ptr<uvc_frame, FrameDeleter>;

// The stage's turned frame (no correction) is the whole picture's conversion
// turned, block by block, as the frame for delivery too (room in front);
// then, with the correction on, the work frame holds the last picture.
TEST_P(H264Bands, StageFrameIsTheWholePictureTurned) {
  const BandCase c = GetParam();
  bool ok = false;
  auto units = test::encodeStream(c.width, c.height, 3, &ok);
  SKIP_WITHOUT_H264(ok);
  std::vector<uint8_t> workBuffer(kColourWorkFrameBytes, kCanary), wholeOut(kColourWorkFrameBytes, kCanary);
  uvc_frame work{};
  work.data = workBuffer.data();
  work.data_bytes = workBuffer.size();
  ColourStageSettings settings;
  settings.rgbResolution = c.resolution;
  ColourProcessor processor;
  RgbDecode decoder, whole;
  FrameRecycler frames;
  int32_t codec = -1;
  const size_t bytes = static_cast<size_t>(c.width) * c.height * 3u;
  std::vector<uint8_t> expected(bytes);
  const size_t lead = 4096;
  for (size_t i = 0; i < units.size(); ++i) {
    uvc_frame raw{};
    raw.data = units[i].data();
    raw.data_bytes = units[i].size();
    raw.width = static_cast<uint32_t>(c.width);
    raw.height = static_cast<uint32_t>(c.height);
    raw.sequence = static_cast<uint32_t>(i);
    FramePtr out(
        processor.do_rgb_process(&raw, &decoder, &work, settings, &codec, &frames, i % 2 ? lead : 0));
    whole.DecodeRGB(units[i].data(), units[i].size(), wholeOut.data(), c.resolution, wholeOut.size());
    rotateRgb90CounterClockwise(wholeOut.data(), c.width, c.height, static_cast<size_t>(c.width) * 3u,
                                expected.data());
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1, codec);
    EXPECT_EQ(static_cast<uint32_t>(c.height), out->width);
    EXPECT_EQ(static_cast<uint32_t>(c.width), out->height);
    const size_t front = i % 2 ? lead : 0;
    ASSERT_EQ(front + bytes, out->data_bytes);
    EXPECT_EQ(0, std::memcmp(expected.data(), static_cast<uint8_t*>(out->data) + front, bytes))
        << "block " << i;
  }
  // With the correction on, the next block (no picture in it) is corrected
  // from the work frame: it holds the last picture as the whole decode left it.
  settings.correctionEnabled = true;
  std::vector<uint8_t> junk(64, 0);
  uvc_frame raw{};
  raw.data = junk.data();
  raw.data_bytes = junk.size();
  raw.width = static_cast<uint32_t>(c.width);
  raw.height = static_cast<uint32_t>(c.height);
  FramePtr corrected(processor.do_rgb_process(&raw, &decoder, &work, settings, &codec, &frames));
  ASSERT_NE(nullptr, corrected);
  whole.DecodeRGB(junk.data(), junk.size(), wholeOut.data(), c.resolution, wholeOut.size());
  uvc_frame wholeWork{};
  wholeWork.data = wholeOut.data();
  wholeWork.data_bytes = wholeOut.size();
  ColourProcessor plain;
  RgbDecode idle;
  FramePtr reference(plain.do_rgb_process(&raw, &idle, &wholeWork, settings, &codec, &frames));
  ASSERT_NE(nullptr, reference);
  ASSERT_EQ(reference->data_bytes, corrected->data_bytes);
  EXPECT_EQ(0, std::memcmp(reference->data, corrected->data, corrected->data_bytes));
}

// The three colour sizes (640x360 under index 3: turned whole, not cut) and
// others: widths of whole 16-pixel steps go in bands, other widths whole; no
// height is a whole number of bands.
INSTANTIATE_TEST_SUITE_P(Sizes, H264Bands,
                         ::testing::Values(BandCase{1920, 1080, 0}, BandCase{1280, 720, 1},
                                           BandCase{640, 360, 3}, BandCase{976, 1080, 0},
                                           BandCase{1000, 720, 1}, BandCase{1288, 720, 1},
                                           BandCase{336, 360, 3}, BandCase{650, 360, 3}),
                         caseName);

}  // namespace
}  // namespace tarnel
