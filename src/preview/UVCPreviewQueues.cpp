// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: the frame pool and the five queues between the stages.
#include "platform/Log.h"
#include "preview/UVCPreview.h"

namespace tarnel {

// Forwards frame traffic to the pipeline's pool and queues, which the worker threads drain. Raw
// depth/IR and colour frames go to their processing stages, processed colour frames to the mapping
// stage, and callback frames to delivery. The wait methods share the running flag: stopPreview
// clears it, then signals the queues so that waiting workers can leave.
void UVCPreview::init_pool(size_t size) { mPipeline.framePool.init_pool(size); }
UVCPreview::uvc_frame* UVCPreview::get_frame(size_t size) { return mPipeline.framePool.get_frame(size); }
void UVCPreview::clear_pool() { mPipeline.framePool.clear_pool(); }

void UVCPreview::addDepthIrFrame(uvc_frame* frame) { mPipeline.depthIrFrames.put(frame); }
void UVCPreview::addRgbFrame(uvc_frame* frame) { mPipeline.rgbFrames.put(frame); }
void UVCPreview::addRgbProcessedFrame(uvc_frame* frame) { mPipeline.rgbProcessedFrames.put(frame); }
void UVCPreview::addDepthIrProcessedFrame(uvc_frame* frame) { mPipeline.depthIrProcessedFrames.put(frame); }

// A null result is not counted; the worker loop then checks its flags again before the next take.
UVCPreview::uvc_frame* UVCPreview::waitDepthIrFrame() {
  uvc_frame* f = mPipeline.depthIrFrames.takeKeepNewestTwo(mRun.running);
  if (f != nullptr) ++mStats.depthIrTaken;
  return f;
}

UVCPreview::uvc_frame* UVCPreview::waitRgbFrame() {
  uvc_frame* f = mPipeline.rgbFrames.takeKeepNewestTwo(mRun.running);
  if (f != nullptr) ++mStats.rgbTaken;
  return f;
}

// The mapping stage takes over the frame returned here, so the worker loop does not recycle it as
// it does for the other queues.
UVCPreview::uvc_frame* UVCPreview::waitRgbProcessedFrame() {
  uvc_frame* f = mPipeline.rgbProcessedFrames.takeKeepNewestTwo(mRun.running);
  if (f != nullptr) ++mStats.rgbProcessedTaken;
  return f;
}

// Mapping stage thread. The caller keeps `frame`; a copy is queued.
void UVCPreview::addCallbackFrame(uvc_frame* frame) {
  const FrameQueue::PutResult r = mPipeline.callbackFrames.putCopyBounded(frame, mRun.running);
  if (r == FrameQueue::PutResult::TooLong) {
    LOGE("addCallbackFrame callback frame length is invalid %d ", static_cast<int>(frame->data_bytes));
  } else if (r == FrameQueue::PutResult::NoMemory) {
    LOGE("addCallbackFrame out of memory for %d bytes", static_cast<int>(frame->data_bytes));
  }
}

void UVCPreview::addOwnedCallbackFrame(uvc_frame* frame) {
  // The length is read before the put because the queue takes the frame over, and the log below
  // must not touch it afterwards. A null frame counts as 0 bytes.
  const uint64_t bytes = frame != nullptr ? frame->data_bytes : 0;
  const FrameQueue::PutResult r = mPipeline.callbackFrames.putOwnedBounded(frame, mRun.running);
  if (r == FrameQueue::PutResult::TooLong)
    LOGE("addCallbackFrame callback frame length is invalid %d ", static_cast<int>(bytes));
}

// Taken in arrival order, unlike the other waits.
UVCPreview::uvc_frame* UVCPreview::waitCallbackFrame() {
  uvc_frame* f = mPipeline.callbackFrames.takeFifo(mRun.running);
  if (f != nullptr) ++mStats.callbackTaken;
  return f;
}

// stopPreview calls these clears after joining the workers, so no stage is still taking frames.
void UVCPreview::clearDepthIrFrame() { mPipeline.depthIrFrames.clear(); }
void UVCPreview::clearRgbFrame() { mPipeline.rgbFrames.clear(); }
void UVCPreview::clearCallbackFrame() { mPipeline.callbackFrames.clear(); }
void UVCPreview::clearRgbProcessedFrame() { mPipeline.rgbProcessedFrames.clear(); }
void UVCPreview::clearDepthIrProcessedFrame() { mPipeline.depthIrProcessedFrames.clear(); }

}  // namespace tarnel
