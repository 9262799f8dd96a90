// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Colour encoders of the device model: JPEG pictures and an H.264 stream from packed RGB.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tarnel::virt {

// Baseline JPEG from packed RGB (width*height*3 bytes). Empty vector on failure.
std::vector<uint8_t> EncodeJpeg(const uint8_t* rgb, int width, int height, int quality = 90);

// H.264 elementary stream (Annex B), one access unit per call, first one with SPS/PPS and an IDR.
// Every call returns the access unit of the picture just given (no reordering, no delay).
// Not thread-safe: one encoder per producing thread.
class H264Encoder {
 public:
  H264Encoder(int width, int height);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // False when no H.264 encoder could be opened; encode() then returns empty vectors.
  bool ok() const;
  // One picture of width*height*3 packed RGB bytes in; its access unit out (empty on failure).
  std::vector<uint8_t> encode(const uint8_t* rgb);

 private:
  int width_;
  int height_;
  int64_t pts_ = 0;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
};

}  // namespace tarnel::virt
