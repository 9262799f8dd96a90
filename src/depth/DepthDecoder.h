// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The nine depth decode tables and the decoding of one ToF block payload into depth and IR.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "depth/TofPlaneDecode.h"
#include "frames/uvc_frame.h"
#include "wire/MeasuringRange.h"

namespace tarnel {

// Depth range 0..8: range group = value / 3, near/mid/far = value % 3.
using DepthRange = uint8_t;

// Engine state the decoder reads. The engine owns all of it and outlives the
// decoder; the three records are written only while a stream is prepared,
// the depth range and data type from application threads at any time.
struct DepthDecoderState {
  const MeasuringRange* rangeGroups[3];    // m_RangeValue_0, _1, _2
  const std::atomic<uint8_t>* depthRange;  // current depth range
  const std::atomic<int32_t>* dataType;    // current data type; 6 disables decoding
};

// Owns the decode tables of the nine depth ranges and decodes ToF payloads.
// Tables are built on the thread that prepares the stream, before the
// depth/IR thread starts; decoding runs on the depth/IR thread only.
class DepthDecoder {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr unsigned kPayloadBytes = 921600;  // 'C' block: two 12-bit 640x480 planes
  static constexpr size_t kImageBytes = 614400;      // one decoded 16-bit 640x480 image
  static constexpr int kRangeCount = 9;
  static constexpr int kTableEntries = 4096;  // indexed by the 12-bit code

  explicit DepthDecoder(const DepthDecoderState& state);
  DepthDecoder(const DepthDecoder&) = delete;
  DepthDecoder& operator=(const DepthDecoder&) = delete;
  ~DepthDecoder();

  // How the IR image is laid out in its frame. Landscape is 640 x 480 as the
  // camera sends it; PortraitCcw90 is the same image turned 90 degrees
  // counter-clockwise (480 x 640), written in the same pass so that the
  // processing stage needs no separate turn for IR.
  enum class IrLayout { Landscape, PortraitCcw90 };

  // Takes the application's value as given: narrowed to a DepthRange, 256
  // would pass for range 0 instead of being reported.
  uint16_t GetMaxDepth(int r);
  void InitDepthDecodeTab(const DepthRange& r);
  uint16_t* GetDepthDecodeTab(const DepthRange& r);
  int DecodeADI(unsigned char typeId, unsigned int length, unsigned char* data, uvc_frame* depth,
                uvc_frame* ir, IrLayout irLayout = IrLayout::Landscape);
  void DecodeYUYVDepthAndIR(const unsigned char* src, int length, uvc_frame& depth, uvc_frame& ir, int width,
                            int height, IrLayout irLayout = IrLayout::Landscape);

  // How the kernels apply the table of r; null when r has no table.
  const tof::DepthMap* GetDepthMap(DepthRange r) const {
    return (r < kRangeCount && tables_[r]) ? &maps_[r] : nullptr;
  }

  int32_t dataType() const { return state_.dataType->load(std::memory_order_relaxed); }

  // Fills `table` (4096 entries) for maximum depth `maxDepth` (mm): the code
  // maps linearly onto 0..maxDepth in 32-bit float, and every value within
  // maxDepth * 0.004 of the maximum saturates to it. Shared with the device model.
  static void BuildDepthDecodeTable(uint16_t maxDepth, uint16_t* table);

 private:
  DepthDecoderState state_;
  std::unique_ptr<uint16_t[]> tables_[kRangeCount];
  tof::DepthMap maps_[kRangeCount];  // how the decode kernels apply each table
  // Result of the last valid GetMaxDepth lookup; application threads changing
  // the depth range at once look it up at once.
  std::atomic<uint16_t> lastMaxDepth_{0};
};

}  // namespace tarnel
