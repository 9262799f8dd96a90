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
#include "platform/Log.h"

namespace tarnel {
namespace {

constexpr int kPreProcDepthKind = 3;  // 16-bit depth

// Appends one decoded work image to the output at `offset`, turned to portrait
// when asked. Returns the bytes written (0 when the image is absent or does not
// fit, which cannot happen for images of the decoder).
size_t AppendImage(const uvc_frame& work, bool portrait, uint8_t* out, size_t offset,
                   uint32_t* outWidth, uint32_t* outHeight) {
  const size_t bytes = work.data_bytes;
  const size_t pixels = static_cast<size_t>(work.width) * work.height;
  if (bytes == 0 || !work.data || pixels * sizeof(uint16_t) != bytes ||
      offset + bytes > DepthIrProcessor::kOutputBytes) {
    return 0;
  }
  uint16_t* dst = reinterpret_cast<uint16_t*>(out + offset);
  if (portrait) {
    tof::RotateCcw90U16(static_cast<const uint16_t*>(work.data), static_cast<int>(work.width),
                        static_cast<int>(work.height), dst);
    *outWidth = work.height;
    *outHeight = work.width;
  } else {
    std::memcpy(dst, work.data, bytes);
    *outWidth = work.width;
    *outHeight = work.height;
  }
  return bytes;
}

}  // namespace

// Runs on the depth/IR processing thread.
uvc_frame* DepthIrProcessor::do_depth_ir_process(const uvc_frame* raw, DepthDecoder& decoder,
                                                 uvc_frame& depthWork, uvc_frame& irWork,
                                                 int32_t depthOrientation) {
  if (!raw) {
    LOGE("do_depth_ir_process is null");
    return nullptr;
  }
  if (raw->depthStatus != 1 || raw->irStatus != 1) {
    LOGE("do_depth_ir_process failed depthStatus:%d  irStatus:%d",
         static_cast<int>(raw->depthStatus), static_cast<int>(raw->irStatus));
  }
  depthWork.data_bytes = 0;
  irWork.data_bytes = 0;
  if (!raw->data) {
    LOGE("do_depth_ir_process is null");
    return nullptr;
  }
  if (decoder.dataType() == 6) return nullptr;

  const unsigned length =
      raw->data_bytes > UINT_MAX ? UINT_MAX : static_cast<unsigned>(raw->data_bytes);
  if (decoder.DecodeADI('C', length, static_cast<unsigned char*>(raw->data), &depthWork,
                        &irWork) == 0) {
    return nullptr;  // rejected (logged by DecodeADI) or skipped
  }

  uvc_frame* out = static_cast<uvc_frame*>(std::calloc(1, sizeof(uvc_frame)));
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kOutputBytes));
  if (!out || !buffer) {
    LOGE("do_depth_ir_process out of memory for %zu bytes", kOutputBytes);
    std::free(buffer);
    std::free(out);
    return nullptr;
  }
  out->data = buffer;
  out->sequence = raw->sequence;
  out->timeStamp = raw->timeStamp;
  out->depthStatus = raw->depthStatus;
  out->irStatus = raw->irStatus;
  // An empty frame (no decode table) reports the depth work frame's size.
  out->width = depthWork.width;
  out->height = depthWork.height;

  const bool portrait = depthOrientation == 1 || depthOrientation == 3;
  size_t filled = 0;
  if (depthWork.data_bytes != 0) {
    PreProcImage image{depthWork.data, kPreProcDepthKind, static_cast<int>(depthWork.width),
                       static_cast<int>(depthWork.height)};
    PreProcDepth(&image, nullptr);
    const size_t n = AppendImage(depthWork, portrait, buffer, filled, &out->width, &out->height);
    if (n != 0) out->depthStatus = 1;
    filled += n;
  }
  if (irWork.data_bytes != 0) {
    uint32_t w = 0, h = 0;
    const size_t n = AppendImage(irWork, portrait, buffer, filled, &w, &h);
    if (n != 0) out->irStatus = 1;
    filled += n;
  }
  out->data_bytes = filled;
  return out;
}

}  // namespace tarnel
