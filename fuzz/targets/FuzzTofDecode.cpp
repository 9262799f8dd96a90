// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Fuzz target: the ToF decode and depth/IR processing of one raw ToF block.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "depth/DepthIrProcessor.h"
#include "frames/FrameAlloc.h"
#include "preview/DepthIrStage.h"

using namespace tarnel;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLogs();
  fuzz::pipelineEngine();
  return 0;
}

// Byte 0: depth range (low nibble, 0..15: seven of them have no table),
// orientation (bits 4..5: 0..3), data type 6 (bit 6), the block at its own
// length instead of the 921,600 bytes of a ToF block (bit 7). The rest is the
// payload, repeated to fill a full block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UVCPreview& e = fuzz::pipelineEngine();
  fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  const uint8_t range = control & 0x0F;
  const int orientation = (control >> 4) & 3;
  const bool ownLength = (control & 0x80) != 0;

  static std::vector<uint8_t> block(DepthDecoder::kPayloadBytes);
  size_t bytes = DepthDecoder::kPayloadBytes;
  if (ownLength) {
    bytes = in.restSize();
    std::memcpy(block.data(), in.rest(), bytes > block.size() ? block.size() : bytes);
    bytes = std::min(bytes, block.size());
  } else if (in.restSize() == 0) {
    std::fill(block.begin(), block.end(), 0);
  } else {
    for (size_t at = 0; at < block.size(); at += in.restSize())
      std::memcpy(block.data() + at, in.rest(), std::min(in.restSize(), block.size() - at));
  }
  // The raw frame owns an exact-size copy, as the demultiplexer makes it.
  uvc_frame* raw = newFrameRecord();
  raw->data = bytes > 0 ? std::malloc(bytes) : nullptr;
  if (raw->data != nullptr) std::memcpy(raw->data, block.data(), bytes);
  raw->data_bytes = bytes;
  raw->depthStatus = 1;
  raw->irStatus = 1;

  e.settings().recordDepthRange(range);
  e.settings().recordDataType((control & 0x40) ? 6 : 3);
  uvc_frame* out = DepthIrProcessor::do_depth_ir_process(raw, e.depthDecoder(), *e.depthIrStage().workFrame(),
                                                         orientation);
  freeFrame(out);
  // And the engine's own stage, with whatever it is wired to.
  e.setDepthOrientation(orientation);
  e.do_depth_ir_process(raw);
  freeFrame(raw);
  fuzz::drainPipeline(e);
  e.settings().recordDepthRange(0);
  e.settings().recordDataType(3);
  e.setDepthOrientation(1);
  return 0;
}
