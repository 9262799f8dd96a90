// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Encoded blocks of the device model's composite frames, cached so that a frame costs little
// more than its copies: the ToF payload per scene and maximum depth and the JPEG picture per scene
// and size are kept with the (shared) scene; one live H.264 encoder per model and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnel::virt {

class SyntheticScene;
class H264Encoder;
enum class ColourCodec;

// Used by the frame-producing thread only (the device model serialises calls).
class FrameSource {
 public:
  FrameSource();
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // 921,600-byte ToF payload: scene depth as codes of the decode table for maxDepth, scene IR.
  std::shared_ptr<const std::vector<uint8_t>> tofPayload(const std::shared_ptr<const SyntheticScene>& scene,
                                                         uint16_t maxDepth);
  // The compressed picture (without the 4 trailer bytes) of the scene at width x height, every
  // byte of the picture multiplied by `brightness` (1: as rendered; see DeviceModel's manual exposure).
  std::shared_ptr<const std::vector<uint8_t>> colourPicture(
      const std::shared_ptr<const SyntheticScene>& scene, int width, int height, ColourCodec codec,
      double brightness = 1.0);
  // Inertial payload: accelerometer, gyroscope, a timestamp; varies with the frame counter.
  static std::vector<uint8_t> imuPayload(size_t bytes, uint32_t counter);

 private:
  int h264Width_ = 0, h264Height_ = 0;
  std::unique_ptr<H264Encoder> h264_;
};

}  // namespace tarnel::virt
