// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The demultiplexer's length checks at their exact edges: a block that claims
// one byte more than the frame holds, and a frame that ends with too little
// room for the next block header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "preview/UVCPreview.h"

namespace tarnel {
namespace {

using Bytes = std::vector<uint8_t>;

void putBlock(Bytes& b, uint8_t type, uint32_t declared, size_t actual, uint8_t fill) {
  b.push_back(type);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(declared >> (8 * i)));
  b.insert(b.end(), actual, fill);
}

struct EdgeCase {
  const char* name;
  Bytes frame;
  int tofQueued;
  const char* log;  // the line that names the refusal
};

// The frame is handed over with spare bytes behind it, so that a check that
// lets a block run one byte past the frame reads memory that exists and the
// outcome (a frame queued that must not be) shows.
void runEdge(const EdgeCase& c) {
  SCOPED_TRACE(c.name);
  test::LogCapture cap;
  UVCPreview engine(nullptr, 0, kCameraProductId, -1);
  engine.setRunning(true);
  engine.settings().recordWorkMode(1);
  Bytes buffer = c.frame;
  buffer.resize(c.frame.size() + 64, '$');
  uvc_frame f{};
  f.data = buffer.data();
  f.actual_bytes = c.frame.size();
  UVCPreview::uvc_preview_frame_callback(&f, &engine);
  EXPECT_EQ(engine.pipeline().depthIrFrames.size(), c.tofQueued);
  EXPECT_EQ(engine.pipeline().rgbFrames.size(), 0);
  EXPECT_TRUE(cap.contains(c.log)) << "missing log: " << c.log;
  engine.setRunning(false);
}

TEST(DemuxBoundsTest, BlocksEndingOneByteShortOrLeavingNoRoomAreRefused) {
  std::vector<EdgeCase> cases;
  {
    // The ToF block claims 64 bytes and carries 63: it would end one byte past the frame.
    Bytes b;
    putBlock(b, 'C', 64, 63, 0x11);
    cases.push_back({"TofOneBytePastTheEnd", b, 0, "tof data len is invalid  len 64"});
  }
  {
    // After a whole ToF block only 4 bytes remain: no room for the 5-byte inertial header.
    Bytes b;
    putBlock(b, 'C', 64, 64, 0x11);
    b.insert(b.end(), {'$', 0, 0, 0});
    cases.push_back({"FourBytesAfterTof", b, 1, "uvc_preview_frame_callback  IMU data:4  is invalid"});
  }
  {
    // Inertial-first frame whose block leaves 4 bytes: no room for the colour header.
    Bytes b;
    putBlock(b, '$', 8, 8, 0x22);
    b.insert(b.end(), {'3', 0, 0, 0});
    cases.push_back(
        {"FourBytesAfterImu", b, 0, "uvc_preview_frame_callback  rgb data type is invalid totalSize:4"});
  }
  for (const EdgeCase& c : cases) runEdge(c);
}

}  // namespace
}  // namespace tarnel
