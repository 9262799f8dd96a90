// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Delivery of finished frames: the application's IFrameCallback and the native listeners.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "frames/uvc_frame.h"
#include "preview/ListenerSlot.h"

namespace tarnel {

class CompositeFrameListener;
class FrameListener;
class UVCPreview;
struct DeliveryLayout;

// Takes each frame for delivery of the engine's callbackFrames, checks it
// against the engine's output sizes, mirrors it as set, and hands its parts
// (DeliveryLayout) to the native frame listener and to the application's
// IFrameCallback as up to three DvFrame objects over direct byte buffers.
// Also holds the composite-frame tap the demultiplexer feeds.
//
// Thread: deliver runs on the frame callback thread. The registrations are
// made on application threads and guarded: the Java callback by its mutex
// (the reference and the method id), each native listener by its own slot
// (ListenerSlot), held during the call, so that a setter returns only when
// no call to the listener it replaces is in progress. notifyCompositeFrame runs on the
// capture thread or the USB library's event thread. The DvFrame class is
// process-wide, shared by every engine under a lock of its own.
class DeliveryStage {
 public:
  explicit DeliveryStage(UVCPreview& engine) : mEngine(engine) {}
  DeliveryStage(const DeliveryStage&) = delete;
  DeliveryStage& operator=(const DeliveryStage&) = delete;

  // The entry point: one frame for delivery, which stays the caller's. `env`
  // is null on a thread without a virtual machine, where only the native
  // listener is served.
  void deliver(JNIEnv* env, uvc_frame* frame);

  // Application thread, before startPreview or while stopped; takes over the
  // global reference `callback`. Always 0.
  int setFrameCallback(JNIEnv* env, jobject callback);
  // Sets the fields of a DvFrame for kind 0 depth, 1 IR, 2 colour (any other
  // kind sets nothing). Frame callback thread.
  static void fillObject(JNIEnv* env, jobject frameObject, int kind, jobject byteBuffer, int width,
                         int height, int frameIndex, uint64_t timeStamp);

  // Application threads; null unregisters. Each waits for a call in progress.
  void setFrameListener(FrameListener* listener);
  void setCompositeFrameListener(CompositeFrameListener* listener);
  // Capture thread or the USB library's event thread: one composite frame as received.
  void notifyCompositeFrame(const uint8_t* data, size_t bytes);

  // What is registered (tests and diagnostics).
  jobject callbackReference();
  jmethodID onFrameMethod();
  static jclass frameClass();  // the process-wide global reference, or null
  FrameListener* frameListener();

 private:
  // The reference still held when the engine is destroyed is deleted then.
  struct CallbackReference {
    jobject ref = nullptr;  // global reference, or null
    ~CallbackReference();   // deletes ref when the destroying thread is attached
  };

  bool sizesMatch(const uvc_frame& frame, bool depthToRgb, bool rgbToDepthIr) const;
  jobject localCallback(JNIEnv* env, jmethodID* onFrame);
  bool hasFrameListener();
  void notifyFrameListener(const uvc_frame& frame, const DeliveryLayout& layout);
  void callJava(JNIEnv* env, jobject callback, jmethodID onFrame, const uvc_frame& frame,
                const DeliveryLayout& layout);

  UVCPreview& mEngine;
  std::mutex mFrameCallbackMutex;
  CallbackReference mFrameCallbackObj;
  jmethodID mOnFrame = nullptr;
  ListenerSlot<FrameListener> mFrameListener;
  ListenerSlot<CompositeFrameListener> mCompositeListener;
};

}  // namespace tarnel
