// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The viewer's pictures of a delivered frame: JPEG images of depth, IR, colour and overlay, and the point
// cloud.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrameCollector.h"
#include "Pictures.h"

namespace tarnel::tools {

enum class FramePart { Depth, Ir, Colour, Overlay };

// Returns the part named in a URL ("depth", "ir", "colour", "overlay"); false for another name.
bool parseFramePart(const std::string& name, FramePart* part);

// One frame rendered for the page. A part the frame does not carry is empty.
struct RenderedFrame {
  int index = -1;
  std::vector<uint8_t> jpeg[4];  // by FramePart
  int width[4] = {0, 0, 0, 0};
  int height[4] = {0, 0, 0, 0};
  double minDepth = 0, maxDepth = 0;  // span of the depth colour map (mm)
};

// The point cloud in the page's binary layout: a little-endian 32-bit point
// count n, then n x 3 32-bit floats (x right, y up, z towards the viewer, in
// metres), then n x 3 bytes of colour (R, G, B; the registered colour).
struct CloudBytes {
  int index = -1;
  uint32_t points = 0;
  std::vector<uint8_t> bytes;
};

// Renders on the server's request threads; thread-safe. The newest rendering
// is kept, so the page's four picture requests of one frame render it once.
class FrameRenderer {
 public:
  // At most this many points in a cloud: the pixel step grows to fit.
  static constexpr int kMaxCloudPoints = 60000;

  std::shared_ptr<const RenderedFrame> render(const std::shared_ptr<const CollectedFrame>& frame);
  std::shared_ptr<const CloudBytes> cloud(const std::shared_ptr<const CollectedFrame>& frame,
                                          const Intrinsics& k);

  // 256 x 1 picture of the depth colour map from near (left) to far (right), PNG.
  static std::vector<uint8_t> depthScalePng();

 private:
  std::mutex renderMutex_;
  std::shared_ptr<const RenderedFrame> rendered_;
  std::mutex cloudMutex_;
  std::shared_ptr<const CloudBytes> cloud_;
};

}  // namespace tarnel::tools
