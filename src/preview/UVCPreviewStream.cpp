// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: stream set-up, start, the worker and capture threads, and stop.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>

#include "frames/FrameRecycler.h"
#include "jni/JniVm.h"
#include "platform/Log.h"
#include "preview/CaptureDevice.h"
#include "preview/ColourStage.h"
#include "preview/DeliveryStage.h"
#include "preview/DepthIrStage.h"
#include "preview/MappingStage.h"
#include "preview/UVCPreview.h"
#include "wire/StreamGeometry.h"

namespace tarnel {

namespace {

JNIEnv* attachToVm() {
  JavaVM* vm = getVM();
  if (vm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
#ifdef __ANDROID__
  if (vm->AttachCurrentThread(&env, nullptr) != JNI_OK) return nullptr;
#else
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
#endif
  return env;
}

void detachFromVm(JNIEnv* env) {
  JavaVM* vm = getVM();
  if (vm != nullptr && env != nullptr) vm->DetachCurrentThread();
}

// Body of each worker thread (`arg` is the engine): runs the engine's loop
// `Loop` attached to the virtual machine, until the engine stops.
template <void (UVCPreview::*Loop)(JNIEnv*)>
void* workerThread(void* arg) {
  if (arg == nullptr) return nullptr;
  auto* self = static_cast<UVCPreview*>(arg);
  JNIEnv* env = attachToVm();
  try {
    (self->*Loop)(env);
  } catch (...) {
    LOGE("worker loop failed");
  }
  detachFromVm(env);
  return nullptr;
}

}  // namespace

// V4L2 mode: sets up the 1920x1080 MJPG format and four mapped buffers (the
// arguments are not used). UVC mode: records the frame rates and bandwidth
// factor and checks that the camera offers the stream. Caller's thread; not
// while the capture thread runs.
int UVCPreview::setPreviewSize(int width, int height, int minFps, int maxFps, int mode, float bandwidth) {
  (void)mode;
  return mCapture->setUp(width, height, minFps, maxFps, bandwidth);
}

// 0 started; 1 already running or threads restarted; otherwise the error of
// prepare_preview. Caller's thread.
int UVCPreview::startPreview() {
  std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
  if (mRun.running.load()) return 1;
  if (mRun.startedOnce.load()) {
    LOGE("UVCPreview do startPreview,only restart threads");
    mRun.running = true;
    startProcessAndCallbackThreads();
    return 1;
  }
  LOGE("UVCPreview do startPreview ");
  mRun.running = true;
  std::unique_lock<std::mutex> lock(mStartMutex);
  const int r = prepare_preview(&mStreamCtrl);
  if (r != 0) {
    mRun.running = false;
    mStartCond.notify_all();
    lock.unlock();
    mRun.startedOnce = true;
    return r;
  }
  do_preview(&mStreamCtrl);
  lock.unlock();
  startProcessAndCallbackThreads();
  mRun.startedOnce = true;
  return 0;
}

// Negotiation (UVC), HID channel set-up, orientation and output sizes, then the
// device read-out and set-up. Runs on the thread calling startPreview.
int UVCPreview::prepare_preview(uvc_stream_ctrl* ctrl) {
  // The HID channel is set up even when the negotiation failed.
  const int negotiated = mCapture->negotiate(ctrl);
  const int hid = mCommands->setUpHid();
  if (negotiated != 0) {
    LOGE("could not negotiate with camera:err=%d", negotiated);
    return negotiated;
  }
  if (hid != 0) return hid;

  if (mProductId == kCameraProductId) {
    mStream.depthOrientation = 1;
    mStream.rgbOrientation = 1;
    mCommands->setHidCommandChannel(1);
  }

  // Output sizes of the recorded work mode, all turned by the depth orientation.
  const bool portrait = mProductId == kCameraProductId || wire::isPortrait(mStream.depthOrientation.load());
  const wire::PictureSize depthOut = wire::oriented(wire::kDepthIrSize, portrait);
  mStream.depthOutWidth = depthOut.width;
  mStream.depthOutHeight = depthOut.height;
  const int modeResolution = wire::workModeColourResolution(mSettings.workMode());
  if (modeResolution >= 0) {
    const wire::PictureSize rgbOut =
        wire::oriented(wire::kColourResolutions[modeResolution].output, portrait);
    mStream.rgbOutWidth = rgbOut.width;
    mStream.rgbOutHeight = rgbOut.height;
  }

  if (ctrl != &mStreamCtrl) mStreamCtrl = *ctrl;

  // Device read-out and set-up, each with `ctrl`: information strings, depth
  // range, work mode, measuring ranges, decode tables, background threshold,
  // colour resolution, calibration, calibration-driven set-up; then the
  // pulse-count table. Their results never change the result of prepare_preview.
  prepareDeviceState(ctrl);
  readPulseCountTable(ctrl);

  return 0;
}

// Starts the stream; a failure is only logged. Runs under the start lock.
void UVCPreview::do_preview(uvc_stream_ctrl* ctrl) { mCapture->startStreaming(ctrl); }

// Starts depth/IR, colour, frame callback and frame mapping threads (and the
// capture thread in V4L2 mode). Returns the result of the last creation.
int UVCPreview::startProcessAndCallbackThreads() {
  mRun.processingEnabled = true;
  using Body = void* (*)(void*);
  const Body bodies[kThreadCount] = {
      &workerThread<&UVCPreview::do_depth_ir_process_loop>, &workerThread<&UVCPreview::do_rgb_process_loop>,
      &workerThread<&UVCPreview::do_frame_callback_loop>, &workerThread<&UVCPreview::do_depth_rgb_map_loop>};
  int r = 0;
  for (int i = 0; i < kThreadCount; ++i) {
    r = pthread_create(&mThreads[i], nullptr, bodies[i], this);
    mThreadStarted[i] = r == 0;
  }
  if (const std::optional<int> capture = mCapture->startCaptureThread()) r = *capture;
  return r;
}

// The loop of every worker thread: take-and-process until stopped. Unless
// the stage takes the frame over (the mapping stage), the stage owns nothing
// it is given: the worker hands the frame back to its recycler afterwards.
void UVCPreview::runWorker(uvc_frame* (UVCPreview::*take)(), const std::function<void(uvc_frame*)>& stage,
                           bool stageTakesFrame) {
  while (mRun.running.load() && mRun.processingEnabled.load()) {
    uvc_frame* frame = (this->*take)();
    if (frame == nullptr) continue;
    try {
      stage(frame);
    } catch (const std::exception& e) {
      LOGE("stage failed: %s", e.what());
    } catch (...) {
      LOGE("stage failed");
    }
    if (!stageTakesFrame) FrameRecycler::recycle(frame);
  }
}

// Bodies of the worker threads: each takes frames from its stage's queue
// until the engine stops and hands each to the stage. `env` is the thread's
// attachment to the virtual machine, which only delivery uses.
void UVCPreview::do_depth_ir_process_loop(JNIEnv* env) {
  (void)env;
  runWorker(&UVCPreview::waitDepthIrFrame, [this](uvc_frame* f) { mDepthIrStage->process(f); });
}

void UVCPreview::do_rgb_process_loop(JNIEnv* env) {
  (void)env;
  runWorker(&UVCPreview::waitRgbFrame, [this](uvc_frame* f) { mColourStage->processForDelivery(f); });
}

void UVCPreview::do_depth_rgb_map_loop(JNIEnv* env) {
  (void)env;
  // The mapping stage takes each colour frame over: it may become the frame for delivery.
  runWorker(
      &UVCPreview::waitRgbProcessedFrame, [this](uvc_frame* f) { mMappingStage->mapOwned(f); }, true);
}

// First-in-first-out over callbackFrames; each frame is freed once delivered (or dropped).
void UVCPreview::do_frame_callback_loop(JNIEnv* env) {
  runWorker(&UVCPreview::waitCallbackFrame, [this, env](uvc_frame* f) { mDelivery->deliver(env, f); });
}

void UVCPreview::joinThread(ThreadIndex index, const char* success, const char* failure) {
  const bool ok = mThreadStarted[index] && pthread_join(mThreads[index], nullptr) == 0;
  mThreadStarted[index] = false;
  LOGE("%s", ok ? success : failure);
}

// Stops and joins the worker threads and clears the queues; the stream keeps
// running. Always 0. Must not be called from the frame callback thread.
int UVCPreview::stopPreview() {
  std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
  if (mRun.running.load()) {
    mRun.running = false;
    for (int i = 0; i < 8; ++i) {
      mPipeline.depthIrFrames.signal();
      mPipeline.depthIrProcessedFrames.signal();
      {
        std::lock_guard<std::mutex> lock(mStartMutex);
        mStartCond.notify_all();
      }
      mPipeline.rgbFrames.signal();
      mPipeline.rgbProcessedFrames.signal();
      mPipeline.callbackFrames.signal();
      usleep(15 * 1000);
    }
    LOGE("UVCPreview::begin to exit thread");
    mCapture->joinCaptureThread();
    joinThread(kDepthIrThread, "UVCPreview::terminate depth ir process thread: pthread_join success",
               "UVCPreview::terminate depth ir process thread: pthread_join failed");
    joinThread(kRgbThread, "UVCPreview::terminate rgb process thread: pthread_join success",
               "UVCPreview::terminate rgb process thread: pthread_join failed");
    joinThread(kCallbackThread, "UVCPreview::terminate frame callback thread: pthread_join success",
               "UVCPreview::terminate frame callback thread: pthread_join failed");
    joinThread(kMapThread, "UVCPreview::terminate frame map thread: pthread_join success",
               "UVCPreview::terminate frame map thread: pthread_join failed");
    clearDepthIrFrame();
    clearRgbFrame();
    clearCallbackFrame();
    clearRgbProcessedFrame();
    clearDepthIrProcessedFrame();
    mMappingStage->clearEarlyRegistrations();  // the frame counter starts again with the next stream
    for (FrameRecycler* spare :
         {&mPipeline.mTofBlockFrames, &mPipeline.mColourBlockFrames, &mPipeline.mDepthIrFrames,
          &mPipeline.mColourFrames, &mPipeline.mDeliveryFrames}) {
      spare->trim();
    }
  }
  LOGE("DravikCamera stopPreview finish ");
  return 0;
}

}  // namespace tarnel
