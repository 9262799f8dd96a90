// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The mapping stage: its entry point and the pairing of a colour frame with its depth/IR frame.
#include "preview/MappingStage.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>

#include "frames/FrameRecycler.h"
#include "preview/MappedFrameAssembly.h"
#include "preview/MappingLog.h"
#include "preview/UVCPreview.h"

namespace tarnel {

MappingStage::MappingStage(UVCPreview& engine)
    : mEngine(engine), mAhead(engine, mEarlyRegistrations, mRegistrationSize), mAutoExposure(engine) {}

// Frame mapping thread. Drops C while a resolution or work-mode change is
// under way, delivers it alone when its composite frame had no ToF block,
// otherwise pairs it with the processed depth/IR frame D of the same
// sequence and puts one frame for delivery on callbackFrames: depth part, IR
// part, colour part (MappedFrameAssembly says which and at what size).
//
// Entry point for benchmarks: with D queued on depthIrProcessedFrames and the
// engine running, one call is one frame of the stage.
void MappingStage::mapOwned(uvc_frame* colour) {
  MappedFrameAssembly::OwnedFrame owned(colour);
  mapFrame(colour, &owned);
}

void MappingStage::mapFrame(uvc_frame* frame, MappedFrameAssembly::OwnedFrame* owned) {
  if (frame == nullptr) return;
  if (mEngine.runState().isSettingResolution.load()) {
    MAPLOG("do_rgb_process isSettingResolution wait");
    return;
  }
  if (mEngine.runState().isSettingWorkMode.load()) {
    MAPLOG("do_rgb_process isSettingWorkMode wait");
    return;
  }
  if (frame->frametypeid == 0) {
    frame->depthStatus = 0;
    frame->irStatus = 0;
    mEngine.addCallbackFrame(frame);
    return;
  }
  MappedFrameAssembly::OwnedFrame depthIr(takePairedDepthIrFrame(frame));
  if (!depthIr || depthIr->data == nullptr) return;
  try {
    assemble(frame, depthIr.get(), owned);
  } catch (const std::exception& e) {
    MAPLOG("mapping failed: %s", e.what());
  }
}

// Count of depthIrProcessedFrames after one wait for a put: it ends at the
// first frame queued, when the engine stops, or after kDepthIrWaitMs.
int MappingStage::waitDepthIrProcessedOnce() {
  return mEngine.pipeline().depthIrProcessedFrames.waitNotEmpty(mEngine.runState().running,
                                                                std::chrono::milliseconds(kDepthIrWaitMs));
}

// Finds the processed depth/IR frame of colour frame `c` by sequence: older
// depth/IR frames are freed, a colour frame older than the first queued one
// is abandoned (that frame stays queued). Null when there is nothing to pair.
uvc_frame* MappingStage::takePairedDepthIrFrame(const uvc_frame* c) {
  FrameQueue& queue = mEngine.pipeline().depthIrProcessedFrames;
  int count = queue.size();
  if (count == 0) count = waitDepthIrProcessedOnce();
  if (count == 0) return nullptr;
  for (;;) {
    // Only this thread removes frames while the stage runs. The first frame's
    // sequence is read under the lock: a put may move the array's storage.
    enum class Outcome { Partner, Older, Newer, Gone } outcome;
    uvc_frame* first = nullptr;
    {
      std::lock_guard<std::mutex> lock(queue.mutex());
      first = queue.array().at(0);
      if (first == nullptr) {
        outcome = Outcome::Gone;  // cleared by a stop
      } else if (c->sequence < first->sequence) {
        outcome = Outcome::Newer;  // stays queued
      } else {
        queue.array().removeFirst();
        outcome = c->sequence == first->sequence ? Outcome::Partner : Outcome::Older;
      }
    }
    if (outcome == Outcome::Partner) return first;
    if (outcome == Outcome::Gone) return nullptr;
    if (outcome == Outcome::Newer) {
      MAPLOG("abandon RGB, frametypeid:%d sequence:%d ", static_cast<int>(c->frametypeid),
             static_cast<int>(c->sequence));
      return nullptr;
    }
    MAPLOG("do_depth_rgb_map depth image is slow, need delete depth image and wait");
    FrameRecycler::recycle(first);
    if (count >= 2) {
      --count;
      continue;
    }
    count = waitDepthIrProcessedOnce();
    if (count == 0) return nullptr;
  }
}

// Steps after pairing: views of the images, the frame to assemble in,
// registration and auto-exposure check, the parts and the put on
// callbackFrames. False when the pair was dropped.
bool MappingStage::assemble(const uvc_frame* c, const uvc_frame* d, MappedFrameAssembly::OwnedFrame* owned) {
  MappedFrameAssembly assembly(*this, c, d, owned);
  if (!assembly.readImages() || !assembly.takeDeliveryFrame() || !assembly.registerDepthIr()) return false;
  assembly.registerColour();
  if (!assembly.writeParts()) return false;
  assembly.put();
  return true;
}

}  // namespace tarnel
