// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// H.264 colour stage benchmark at the three colour sizes: the device model's libx264 stream of its
// scene, the stage (decode, conversion to RGB, cut, scale, turn) beside FFmpeg's bare decode of the
// same access units.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "colour/ColourBuffers.h"
#include "colour/ColourEncoder.h"
#include "colour/ColourProcessor.h"
#include "colour/RgbDecode.h"
#include "frames/FrameRecycler.h"
#include "frames/uvc_frame.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"

namespace {

using namespace tarnel;

constexpr int kSize[3][2] = {{1920, 1080}, {1280, 720}, {640, 360}};
// Access units after the first (SPS, PPS, IDR) that each repetition decodes.
constexpr int kUnits = 120;

// The first access unit and kUnits more of the still scene, as the device model streams it.
const std::vector<std::vector<uint8_t>>* stream(int resolution) {
  static std::map<int, std::unique_ptr<std::vector<std::vector<uint8_t>>>> streams;
  auto& s = streams[resolution];
  if (!s) {
    const int w = kSize[resolution][0], h = kSize[resolution][1];
    virt::DeviceModel model;
    const auto rgb = model.scene()->colourImage(w, h);
    virt::H264Encoder encoder(w, h);
    s = std::make_unique<std::vector<std::vector<uint8_t>>>();
    if (!encoder.ok()) return s.get();
    for (int i = 0; i <= kUnits; ++i) s->push_back(encoder.encode(rgb->data()));
  }
  return s.get();
}

// The floor: FFmpeg's decoder on one thread, fed access units (no parser, no conversion).
void BM_H264BareDecode(benchmark::State& state) {
  const auto* units = stream(static_cast<int>(state.range(0)));
  if (units->empty()) {
    state.SkipWithError("no H.264 encoder");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::vector<uint8_t>> padded;
  for (const auto& u : *units) {
    padded.push_back(u);
    padded.back().resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }
  auto decode = [&](size_t i) {
    pkt->data = padded[i].data();
    pkt->size = static_cast<int>((*units)[i].size());
    if (avcodec_send_packet(ctx, pkt) == 0)
      while (avcodec_receive_frame(ctx, frame) == 0) benchmark::DoNotOptimize(frame->data[0]);
  };
  decode(0);
  size_t next = 1;
  for (auto _ : state) decode(next++);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_H264BareDecode)->ArgName("res")->Arg(0)->Arg(1)->Arg(2)->Iterations(kUnits);

// The decoder of the stage alone: parser, decoder and conversion into the work buffer
// (cut:1, 640x360 only: just the 480 columns the stage keeps).
void BM_H264RgbDecode(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  const bool cut = state.range(1) != 0;
  auto* units = const_cast<std::vector<std::vector<uint8_t>>*>(stream(resolution));
  if (units->empty()) {
    state.SkipWithError("no H.264 encoder");
    return;
  }
  std::vector<uint8_t> work(kColourWorkFrameBytes);
  RgbDecode decoder;
  decoder.DecodeRGB((*units)[0].data(), (*units)[0].size(), work.data(), resolution, work.size());
  size_t next = 1;
  for (auto _ : state) {
    auto& u = (*units)[next++];
    decoder.DecodeRGB(u.data(), u.size(), work.data(), resolution, work.size(), cut ? 80 : 0, cut ? 480 : 0);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_H264RgbDecode)
    ->ArgNames({"res", "cut"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Iterations(kUnits);

// The colour stage as the colour processing thread runs it (portrait, no correction), its
// processed frames taken from and handed back to a recycler as in the engine.
void BM_H264ColourStage(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  auto* units = const_cast<std::vector<std::vector<uint8_t>>*>(stream(resolution));
  if (units->empty()) {
    state.SkipWithError("no H.264 encoder");
    return;
  }
  std::vector<uint8_t> workBuffer(kColourWorkFrameBytes);
  uvc_frame workFrame{};
  workFrame.data = workBuffer.data();
  workFrame.data_bytes = workBuffer.size();
  RgbDecode decoder;
  ColourProcessor processor;
  ColourStageSettings settings;
  settings.rgbResolution = resolution;
  int32_t codecSeen = 0;
  FrameRecycler frames;
  auto run = [&](size_t i) {
    uvc_frame raw{};
    raw.data = (*units)[i].data();
    raw.data_bytes = (*units)[i].size();
    raw.width = static_cast<uint32_t>(kSize[resolution][0]);
    raw.height = static_cast<uint32_t>(kSize[resolution][1]);
    uvc_frame* out = processor.do_rgb_process(&raw, &decoder, &workFrame, settings, &codecSeen, &frames);
    if (out != nullptr) {
      benchmark::DoNotOptimize(out->data);
      FrameRecycler::recycle(out);
    }
    return out != nullptr;
  };
  run(0);
  size_t next = 1;
  for (auto _ : state) {
    if (!run(next++)) {
      state.SkipWithError("the stage dropped the frame");
      break;
    }
  }
}
BENCHMARK(BM_H264ColourStage)->ArgName("res")->Arg(0)->Arg(1)->Arg(2)->Iterations(kUnits);

// The last picture of the stream, decoded (null without an encoder or decoder).
AVFrame* decodedPicture(int resolution) {
  static std::map<int, AVFrame*> pictures;
  AVFrame*& picture = pictures[resolution];
  if (picture != nullptr) return picture;
  const auto* units = stream(resolution);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    for (const auto& u : *units) {
      std::vector<uint8_t> padded(u);
      padded.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      pkt->data = padded.data();
      pkt->size = static_cast<int>(u.size());
      if (avcodec_send_packet(ctx, pkt) != 0) continue;
      while (avcodec_receive_frame(ctx, frame) == 0) {
        if (picture == nullptr) picture = av_frame_alloc();
        av_frame_unref(picture);
        av_frame_ref(picture, frame);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return picture;
}

// Parts of the stage's work, each alone on a decoded picture: swscale's
// conversion of the whole picture to RGB (the stage's converter, into a
// buffer of the picture's size), the turn of that RGB picture, and a memcpy
// of the RGB picture's bytes (the least that writing the stage's output can
// take at 1920x1080 and 1280x720, where the whole picture is delivered).
void BM_H264Convert(benchmark::State& state) {
  AVFrame* pic = decodedPicture(static_cast<int>(state.range(0)));
  if (pic == nullptr) {
    state.SkipWithError("no decoded picture");
    return;
  }
  SwsContext* sws =
      sws_getContext(pic->width, pic->height, static_cast<AVPixelFormat>(pic->format), pic->width,
                     pic->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  std::vector<uint8_t> rgb(static_cast<size_t>(pic->width) * pic->height * 3);
  uint8_t* const dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {pic->width * 3, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, pic->data, pic->linesize, 0, pic->height, dst, dstStride);
    benchmark::DoNotOptimize(rgb.data());
  }
  sws_freeContext(sws);
}
BENCHMARK(BM_H264Convert)->ArgName("res")->Arg(0)->Arg(1)->Arg(2);

void BM_H264TurnRgb(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  const int w = kSize[resolution][0], h = kSize[resolution][1];
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 7), turned(rgb.size());
  for (auto _ : state) {
    rotateRgb90CounterClockwise(rgb.data(), w, h, static_cast<size_t>(w) * 3, turned.data());
    benchmark::DoNotOptimize(turned.data());
  }
}
BENCHMARK(BM_H264TurnRgb)->ArgName("res")->Arg(0)->Arg(1);

void BM_H264MemcpyRgb(benchmark::State& state) {
  const int resolution = static_cast<int>(state.range(0));
  std::vector<uint8_t> rgb(static_cast<size_t>(kSize[resolution][0]) * kSize[resolution][1] * 3, 7),
      copy(rgb.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), rgb.data(), rgb.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_H264MemcpyRgb)->ArgName("res")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
