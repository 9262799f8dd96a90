// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Tests of the H.264 decoder's conversion to RGB: its bytes against swscale's conversion of the whole
// decoded picture, for whole pictures and for parts of their columns, at the colour sizes and others.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ColourTestSupport.h"
#include "colour/ColourEncoder.h"
#include "colour/RgbDecode.h"

namespace tarnel {
namespace {

const uint8_t kCanary = 0x5A;

// A picture whose colour changes from one 2 x 2 block to the next (and in
// between), so that a pixel converted with a neighbour's chroma shows.
std::vector<uint8_t> texturedPicture(int width, int height, int seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t h = static_cast<uint32_t>(x / 2) * 2654435761u ^ static_cast<uint32_t>(y / 2) * 40503u ^
                   static_cast<uint32_t>(seed) * 97u;
      h ^= h >> 13;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(h);
      p[1] = static_cast<uint8_t>((h >> 8) + static_cast<uint32_t>(x));
      p[2] = static_cast<uint8_t>((h >> 16) + static_cast<uint32_t>(y));
    }
  }
  return rgb;
}

// The pictures FFmpeg decodes from `units`, each converted whole as the decoder
// always did: one swscale context for the picture's size, into packed rows
// (with room after the last for a converter that writes past a row's end).
std::vector<std::vector<uint8_t>> referencePictures(std::vector<std::vector<uint8_t>>& units) {
  std::vector<std::vector<uint8_t>> pictures;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (ctx == nullptr || avcodec_open2(ctx, codec, nullptr) != 0 || pkt == nullptr || frame == nullptr) {
    ADD_FAILURE() << "no H.264 decoder";
  } else {
    for (size_t i = 0; i <= units.size(); ++i) {
      std::vector<uint8_t> padded;
      if (i < units.size()) {
        padded = units[i];
        padded.resize(units[i].size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = static_cast<int>(units[i].size());
      }
      if (avcodec_send_packet(ctx, i < units.size() ? pkt : nullptr) != 0) break;
      while (avcodec_receive_frame(ctx, frame) == 0) {
        const size_t bytes = static_cast<size_t>(frame->width) * frame->height * 3u;
        std::vector<uint8_t> rgb(bytes + 64, 0);
        SwsContext* sws = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        uint8_t* const dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {frame->width * 3, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        sws_freeContext(sws);
        rgb.resize(bytes);
        pictures.push_back(std::move(rgb));
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return pictures;
}

struct Columns {
  int first, count;
};

// Which columns of a row of `width` pixels must equal the reference.
void wantedRange(Columns c, int width, int* from, int* to) {
  if (c.count <= 0 || c.first < 0 || c.first >= width) {
    *from = 0;
    *to = width;
    return;
  }
  *from = c.first;
  *to = std::min(width, c.first + c.count);
}

struct ConversionCase {
  int width, height, resolution;
};

class RgbDecodeConversion : public ::testing::TestWithParam<ConversionCase> {};

// Each picture of a stream with the next set of wanted columns (all, the
// colour stage's cut, spans from odd columns, at the edges, past the edge):
// the wanted columns are swscale's bytes of the whole picture, and nothing
// after the picture's bytes is written.
TEST_P(RgbDecodeConversion, WantedColumnsAreThoseOfTheWholeConversion) {
  const ConversionCase c = GetParam();
  const int w = c.width;
  const std::vector<Columns> columns = {{0, 0},       {80, 480},  {81, 479}, {w - 16, 16}, {3, 5},  {-4, 10},
                                        {w - 8, 100}, {1, w - 1}, {0, w},    {w / 2, 1},   {w, 16}, {0, 0}};
  virt::H264Encoder encoder(c.width, c.height);
  SKIP_WITHOUT_H264(encoder.ok());
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i <= columns.size(); ++i) {
    units.push_back(encoder.encode(texturedPicture(c.width, c.height, static_cast<int>(i)).data()));
  }
  const auto reference = referencePictures(units);
  ASSERT_GE(reference.size(), columns.size());

  const size_t bytes = static_cast<size_t>(c.width) * c.height * 3u;
  std::vector<uint8_t> out(bytes + 256, kCanary);
  RgbDecode decoder;
  decoder.DecodeRGB(units[0].data(), units[0].size(), out.data(), c.resolution, bytes);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Picture i completes when the parser sees the start of picture i + 1.
    std::memset(out.data(), kCanary, bytes);
    decoder.DecodeRGB(units[i + 1].data(), units[i + 1].size(), out.data(), c.resolution, bytes,
                      columns[i].first, columns[i].count);
    int from = 0, to = 0;
    wantedRange(columns[i], c.width, &from, &to);
    int wrong = 0;
    for (int y = 0; y < c.height && wrong == 0; ++y) {
      const size_t row = static_cast<size_t>(y) * c.width * 3u;
      if (std::memcmp(&out[row + from * 3u], &reference[i][row + from * 3u],
                      static_cast<size_t>(to - from) * 3u))
        wrong = y + 1;
    }
    EXPECT_EQ(0, wrong) << "picture " << i << ", columns " << columns[i].first << " + " << columns[i].count
                        << ": first differing row " << wrong - 1;
    for (size_t k = bytes; k < out.size(); ++k)
      ASSERT_EQ(kCanary, out[k]) << "byte " << k - bytes << " after";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RgbDecodeConversion,
                         ::testing::Values(ConversionCase{640, 360, 2}, ConversionCase{1280, 720, 1},
                                           ConversionCase{1920, 1080, 0}, ConversionCase{656, 360, 2},
                                           ConversionCase{1296, 720, 1}, ConversionCase{642, 360, 2},
                                           ConversionCase{1000, 360, 2}, ConversionCase{600, 360, 3}),
                         [](const auto& p) {
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

}  // namespace
}  // namespace tarnel
