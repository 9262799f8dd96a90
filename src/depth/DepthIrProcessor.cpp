// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Turns one raw ToF frame into one processed depth-and-IR frame (decode, preprocessing, portrait turn).
#include "depth/DepthIrProcessor.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ImgPreprocess.h"
#include "depth/DepthDecoder.h"
#include "depth/TofPlaneDecode.h"
#include "frames/FrameRecycler.h"
#include "platform/Log.h"

namespace tarnel {
namespace {

constexpr int kPreProcDepthKind = 3;  // 16-bit depth
constexpr size_t kImageBytes = DepthDecoder::kImageBytes;
static_assert(DepthIrProcessor::kOutputBytes == 2 * kImageBytes, "depth then IR");

}  // namespace

// Runs on the depth/IR processing thread.
uvc_frame* DepthIrProcessor::do_depth_ir_process(const uvc_frame* raw, DepthDecoder& decoder,
                                                 uvc_frame& depthWork, int32_t depthOrientation,
                                                 FrameRecycler* frames) {
  if (!raw) {
    LOGE("do_depth_ir_process is null");
    return nullptr;
  }
  if (raw->depthStatus != 1 || raw->irStatus != 1) {
    LOGE("do_depth_ir_process failed depthStatus:%d  irStatus:%d", static_cast<int>(raw->depthStatus),
         static_cast<int>(raw->irStatus));
  }
  depthWork.data_bytes = 0;
  if (!raw->data) {
    LOGE("do_depth_ir_process is null");
    return nullptr;
  }
  if (decoder.dataType() == 6) return nullptr;
  const unsigned length = raw->data_bytes > UINT_MAX ? UINT_MAX : static_cast<unsigned>(raw->data_bytes);
  uvc_frame irView{};  // the IR half of the output, once there is one
  if (length != DepthDecoder::kPayloadBytes) {
    // DecodeADI logs the length and decodes nothing; no frame is queued.
    decoder.DecodeADI('C', length, static_cast<unsigned char*>(raw->data), &depthWork, &irView);
    return nullptr;
  }

  uvc_frame* out = takeFrame(frames, kOutputBytes);
  if (!out) {
    LOGE("do_depth_ir_process out of memory for %zu bytes", kOutputBytes);
    return nullptr;
  }
  uint8_t* buffer = static_cast<uint8_t*>(out->data);

  // IR decodes straight into the second half of the output, already turned
  // when the output is portrait; depth needs PreProcDepth on the landscape
  // image first, so it goes through the work frame.
  const bool portrait = depthOrientation == 1 || depthOrientation == 3;
  irView.data = buffer + kImageBytes;
  if (decoder.DecodeADI(
          'C', length, static_cast<unsigned char*>(raw->data), &depthWork, &irView,
          portrait ? DepthDecoder::IrLayout::PortraitCcw90 : DepthDecoder::IrLayout::Landscape) == 0) {
    FrameRecycler::recycle(out);  // data type switched to 6 meanwhile: skipped
    return nullptr;
  }

  out->sequence = raw->sequence;
  out->timeStamp = raw->timeStamp;
  // An image that could not be decoded (no table for the depth range) is not
  // reported as present: the raw frame's status is carried over unless it is
  // 1, which would send the mapping stage to copy pixels that were never
  // written.
  out->depthStatus = raw->depthStatus == 1 ? 0 : raw->depthStatus;
  out->irStatus = raw->irStatus == 1 ? 0 : raw->irStatus;
  out->width = depthWork.width;  // an empty frame reports the work frame's size
  out->height = depthWork.height;

  size_t filled = 0;
  if (depthWork.data_bytes == kImageBytes) {
    PreProcImage image{depthWork.data, kPreProcDepthKind, static_cast<int>(depthWork.width),
                       static_cast<int>(depthWork.height)};
    PreProcDepth(&image, nullptr);
    const uint16_t* src = static_cast<const uint16_t*>(depthWork.data);
    if (portrait) {
      tof::RotateCcw90U16(src, static_cast<int>(depthWork.width), static_cast<int>(depthWork.height),
                          reinterpret_cast<uint16_t*>(buffer));
      out->width = depthWork.height;
      out->height = depthWork.width;
    } else {
      std::memcpy(buffer, src, kImageBytes);
    }
    out->depthStatus = 1;
    filled += kImageBytes;
  }
  if (irView.data_bytes == kImageBytes) {
    // Depth and IR are decoded together, so IR always sits right behind depth.
    if (filled == 0) std::memmove(buffer, buffer + kImageBytes, kImageBytes);
    out->irStatus = 1;
    filled += kImageBytes;
  }
  out->data_bytes = filled;
  return out;
}

}  // namespace tarnel
