// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Encoded-block cache of the device model.
#include "model/FrameSource.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "colour/ColourEncoder.h"
#include "model/DeviceModel.h"
#include "model/SyntheticScene.h"
#include "tof/TofEncoder.h"

namespace tarnel::virt {

FrameSource::FrameSource() = default;
FrameSource::~FrameSource() = default;

std::shared_ptr<const std::vector<uint8_t>> FrameSource::tofPayload(
    const std::shared_ptr<const SyntheticScene>& scene, uint16_t maxDepth) {
  return scene->memo("tof/" + std::to_string(maxDepth), [&] {
    const auto& depth = scene->depthImage();
    std::vector<uint16_t> codes(depth.size());
    // Many pixels share a depth: look each distinct millimetre value up once.
    std::vector<int32_t> memo(65536, -1);
    for (size_t i = 0; i < depth.size(); ++i) {
      int32_t& m = memo[depth[i]];
      if (m < 0) m = DepthCodeFor(depth[i], maxDepth);
      codes[i] = static_cast<uint16_t>(m);
    }
    return EncodeTofPayload(codes.data(), scene->irImage().data());
  });
}

namespace {

// The rendered picture with every byte scaled by `brightness`, rounded and saturated.
std::vector<uint8_t> Brightened(const std::vector<uint8_t>& rgb, double brightness) {
  std::vector<uint8_t> out(rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) {
    out[i] = static_cast<uint8_t>(std::min(255.0, std::floor(rgb[i] * brightness + 0.5)));
  }
  return out;
}

}  // namespace

std::shared_ptr<const std::vector<uint8_t>> FrameSource::colourPicture(
    const std::shared_ptr<const SyntheticScene>& scene, int width, int height, ColourCodec codec,
    double brightness) {
  const bool asRendered = brightness == 1.0;
  if (codec == ColourCodec::Mjpeg) {
    std::string key = "jpeg/" + std::to_string(width) + "x" + std::to_string(height);
    if (!asRendered) key += "/brightness " + std::to_string(brightness);
    return scene->memo(key, [&] {
      const std::vector<uint8_t> rgb = scene->renderColour(width, height);
      return EncodeJpeg(asRendered ? rgb.data() : Brightened(rgb, brightness).data(), width, height);
    });
  }
  // H.264: a new stream (SPS, PPS, IDR first) whenever the picture size changes; otherwise the
  // next access unit of the running stream, whatever picture it shows.
  if (!h264_ || width != h264Width_ || height != h264Height_) {
    h264_ = std::make_unique<H264Encoder>(width, height);
    h264Width_ = width;
    h264Height_ = height;
  }
  if (!h264_->ok()) return std::make_shared<const std::vector<uint8_t>>();
  const std::shared_ptr<const std::vector<uint8_t>> rgb = scene->colourImage(width, height);
  return std::make_shared<const std::vector<uint8_t>>(
      h264_->encode(asRendered ? rgb->data() : Brightened(*rgb, brightness).data()));
}

std::vector<uint8_t> FrameSource::imuPayload(size_t bytes, uint32_t counter) {
  // Layout: LE16 accel x, y, z (1 g = 16384), LE16 gyro x, y, z (small sway), LE32 time in ms
  // at 30 frames per second, zeros after.
  std::vector<uint8_t> out(bytes, 0);
  const double phase = counter * 0.2;
  const std::array<int16_t, 6> v{static_cast<int16_t>(std::lround(120 * std::sin(phase))),
                                 16384,
                                 static_cast<int16_t>(std::lround(80 * std::cos(phase))),
                                 static_cast<int16_t>(std::lround(15 * std::cos(phase))),
                                 0,
                                 static_cast<int16_t>(std::lround(-10 * std::sin(phase)))};
  size_t at = 0;
  for (int16_t x : v) {
    if (at + 2 > bytes) break;
    out[at] = static_cast<uint8_t>(static_cast<uint16_t>(x) & 0xFF);
    out[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8);
    at += 2;
  }
  const uint32_t ms = counter * 1000u / 30u;
  for (int i = 0; i < 4 && at + i < bytes; ++i) out[at + i] = static_cast<uint8_t>(ms >> (8 * i));
  return out;
}

}  // namespace tarnel::virt
