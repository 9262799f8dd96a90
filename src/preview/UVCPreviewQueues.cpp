// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the frame pool and the five queues between the stages.
#include "platform/Log.h"
#include "preview/UVCPreview.h"

namespace tarnel {

void UVCPreview::init_pool(size_t size) { framePool.init_pool(size); }
UVCPreview::uvc_frame* UVCPreview::get_frame(size_t size) { return framePool.get_frame(size); }
void UVCPreview::clear_pool() { framePool.clear_pool(); }

void UVCPreview::addDepthIrFrame(uvc_frame* frame) { depthIrFrames.put(frame); }
void UVCPreview::addRgbFrame(uvc_frame* frame) { rgbFrames.put(frame); }
void UVCPreview::addRgbProcessedFrame(uvc_frame* frame) { rgbProcessedFrames.put(frame); }
void UVCPreview::addDepthIrProcessedFrame(uvc_frame* frame) { depthIrProcessedFrames.put(frame); }

UVCPreview::uvc_frame* UVCPreview::waitDepthIrFrame() {
  uvc_frame* f = depthIrFrames.takeKeepNewestTwo(running);
  if (f != nullptr) ++stats.depthIrTaken;
  return f;
}

UVCPreview::uvc_frame* UVCPreview::waitRgbFrame() {
  uvc_frame* f = rgbFrames.takeKeepNewestTwo(running);
  if (f != nullptr) ++stats.rgbTaken;
  return f;
}

UVCPreview::uvc_frame* UVCPreview::waitRgbProcessedFrame() {
  uvc_frame* f = rgbProcessedFrames.takeKeepNewestTwo(running);
  if (f != nullptr) ++stats.rgbProcessedTaken;
  return f;
}

// Mapping stage thread. The caller keeps `frame`; a copy is queued.
void UVCPreview::addCallbackFrame(uvc_frame* frame) {
  const FrameQueue::PutResult r = callbackFrames.putCopyBounded(frame, running);
  if (r == FrameQueue::PutResult::TooLong) {
    LOGE("addCallbackFrame callback frame length is invalid %d ", static_cast<int>(frame->data_bytes));
  } else if (r == FrameQueue::PutResult::NoMemory) {
    LOGE("addCallbackFrame out of memory for %d bytes", static_cast<int>(frame->data_bytes));
  }
}

void UVCPreview::addOwnedCallbackFrame(uvc_frame* frame) {
  const uint64_t bytes = frame != nullptr ? frame->data_bytes : 0;
  const FrameQueue::PutResult r = callbackFrames.putOwnedBounded(frame, running);
  if (r == FrameQueue::PutResult::TooLong)
    LOGE("addCallbackFrame callback frame length is invalid %d ", static_cast<int>(bytes));
}

UVCPreview::uvc_frame* UVCPreview::waitCallbackFrame() {
  uvc_frame* f = callbackFrames.takeFifo(running);
  if (f != nullptr) ++stats.callbackTaken;
  return f;
}

void UVCPreview::clearDepthIrFrame() { depthIrFrames.clear(); }
void UVCPreview::clearRgbFrame() { rgbFrames.clear(); }
void UVCPreview::clearCallbackFrame() { callbackFrames.clear(); }
void UVCPreview::clearRgbProcessedFrame() { rgbProcessedFrames.clear(); }
void UVCPreview::clearDepthIrProcessedFrame() { depthIrProcessedFrames.clear(); }

}  // namespace tarnel
