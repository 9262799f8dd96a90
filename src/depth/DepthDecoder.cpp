// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The nine depth decode tables and the decoding of one ToF block payload into depth and IR.
#include "depth/DepthDecoder.h"

#include <new>

#include "depth/TofPlaneDecode.h"
#include "platform/Log.h"

namespace tarnel {

static_assert(DepthDecoder::kPayloadBytes == static_cast<unsigned>(tof::kPayloadBytes),
              "payload size shared with the kernels");
static_assert(DepthDecoder::kImageBytes == tof::kPixels * sizeof(uint16_t), "one 16-bit image");

DepthDecoder::DepthDecoder(const DepthDecoderState& state) : state_(state) {}

DepthDecoder::~DepthDecoder() = default;

// Maximum depth (mm) of range r as the camera reported it: depthMax[r % 3] of
// group r / 3. Out-of-range values log and repeat the last valid lookup.
uint16_t DepthDecoder::GetMaxDepth(int r) {
  if (r < 0 || r > 8) {
    LOGE("Fn:%s depthRange:%d is invalid.\n", "GetMaxDepth", r);
    return lastMaxDepth_.load();
  }
  const MeasuringRange* group = state_.rangeGroups[r / 3];
  const uint16_t maxDepth = group ? group->depthMax[r % 3] : 0;
  lastMaxDepth_ = maxDepth;
  return maxDepth;
}

// The specified table arithmetic, all in 32-bit float: s = (M * 4) * 2^-14,
// c = (int)(M * 0.004f), entry i = (uint16_t)(s * i + 0.5f), saturated to M
// when c + entry >= M. The product is stored before the sum so that no
// compiler fuses them into one multiply-add, which would round differently.
void DepthDecoder::BuildDepthDecodeTable(uint16_t maxDepth, uint16_t* table) {
#ifdef __clang__
#pragma clang fp contract(off)
#endif
  const unsigned m = maxDepth;
  const float scaled = static_cast<float>(m * 4);
  const float s = scaled * (1.0f / 16384.0f);
  const float mf = static_cast<float>(m);
  const float cf = mf * 0.004f;
  const int c = static_cast<int>(cf);
  for (int i = 0; i < kTableEntries; ++i) {
    volatile float prod = s * static_cast<float>(i);
    const float rounded = prod + 0.5f;
    const uint16_t v = static_cast<uint16_t>(static_cast<int>(rounded));
    table[i] = (static_cast<unsigned>(c + v) < m) ? v : static_cast<uint16_t>(m);
  }
}

void DepthDecoder::InitDepthDecodeTab(const DepthRange& r) {
  const uint16_t maxDepth = GetMaxDepth(r);
  if (maxDepth == 0) {
    LOGE("Fn:%s depthMax:%d is invalid.", "InitDepthDecodeTab", 0);
    return;
  }
  if (r > 8) {
    LOGE("Fn:%s range:%d is invalid.", "InitDepthDecodeTab", static_cast<int>(r));
    return;
  }
  maps_[r] = tof::DepthMap{};
  tables_[r].reset();
  tables_[r].reset(new (std::nothrow) uint16_t[kTableEntries]);
  if (!tables_[r]) {
    LOGE("Fn:%s range:%d table allocation failed.", "InitDepthDecodeTab", static_cast<int>(r));
    return;
  }
  BuildDepthDecodeTable(maxDepth, tables_[r].get());
  maps_[r] = tof::MakeDepthMap(tables_[r].get(), maxDepth);
}

uint16_t* DepthDecoder::GetDepthDecodeTab(const DepthRange& r) {
  if (r > 8) {
    LOGE("Fn:%s range:%d is invalid.", "GetDepthDecodeTab", static_cast<int>(r));
    return nullptr;
  }
  return tables_[r].get();
}

// Checks one ToF block payload and decodes it into the two work frames.
// Returns the block's full size (payload + 5 header bytes) when it was
// decoded, 0 when it was skipped (data type 6) or rejected. Depth/IR thread.
int DepthDecoder::DecodeADI(unsigned char typeId, unsigned int length, unsigned char* data, uvc_frame* depth,
                            uvc_frame* ir, IrLayout irLayout) {
  if (dataType() == 6) return 0;
  if (typeId != 'C' || length != kPayloadBytes) {
    LOGE("Fn:%s typeId:0x%x dataLenth:%d is invalid.\n", "DecodeADI", typeId, static_cast<int>(length));
    return 0;
  }
  if (!data || !depth || !ir) {
    LOGE("Fn:%s payload or work frame is null.", "DecodeADI");
    return 0;
  }
  DecodeYUYVDepthAndIR(data, static_cast<int>(length), *depth, *ir, kWidth, kHeight, irLayout);
  return static_cast<int>(length) + 5;
}

// Decodes a 921,600-byte payload into 640x480 16-bit depth (mm, through the
// table of the current range) and IR (raw 12-bit codes; turned to 480x640
// for IrLayout::PortraitCcw90). Row split, byte split, 12-bit unpacking and
// lookup happen in one pass straight into the frames, without temporary
// planes; on a missing table both frames are left as they were.
void DepthDecoder::DecodeYUYVDepthAndIR(const unsigned char* src, int length, uvc_frame& depth, uvc_frame& ir,
                                        int width, int height, IrLayout irLayout) {
  if (!src || !depth.data || !ir.data || length != static_cast<int>(kPayloadBytes) || width != kWidth ||
      height != kHeight) {
    LOGE("Fn:%s length:%d width:%d height:%d is not a 640x480 ToF payload.", "DecodeYUYVDepthAndIR", length,
         width, height);
    return;
  }
  const DepthRange range = state_.depthRange->load(std::memory_order_relaxed);
  const uint16_t* table = GetDepthDecodeTab(range);
  if (!table) {
    LOGE("Fn:%s decodeDepthTab is null.", "DecodeYUYVDepthAndIR");
    return;
  }
  // Both planes in one pass over the payload, each chunk read once.
  const bool irPortrait = irLayout == IrLayout::PortraitCcw90;
  tof::DecodeTofPayload(src, &maps_[range], static_cast<uint16_t*>(depth.data),
                        static_cast<uint16_t*>(ir.data), irPortrait);
  for (uvc_frame* f : {&depth, &ir}) {
    f->data_bytes = kImageBytes;
    f->actual_bytes = kImageBytes;
    f->width = kWidth;
    f->height = kHeight;
  }
  if (irPortrait) {
    ir.width = kHeight;
    ir.height = kWidth;
  }
}

}  // namespace tarnel
