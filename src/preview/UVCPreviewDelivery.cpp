// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Preview engine: delivery of finished frames to the application's IFrameCallback.
#include "frames/FrameAlloc.h"
#include "platform/Log.h"
#include "preview/UVCPreview.h"

namespace tarnel {

// Application thread, before startPreview or while stopped. `callback` is a
// global reference made by the native interface; the engine owns it from here.
int UVCPreview::setFrameCallback(JNIEnv* env, jobject callback, int pixelFormat) {
  (void)pixelFormat;
  if (env == nullptr) return 0;
  if (env->IsSameObject(mFrameCallbackObj, callback)) return 0;
  jclass local = env->FindClass("com/dravik/sdk/DvFrame");
  if (local != nullptr) {
    if (jclassGlobal != nullptr) env->DeleteGlobalRef(jclassGlobal);
    jclassGlobal = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
  } else {
    env->ExceptionClear();
    LOGE("callback FindClass error");
  }
  mOnFrame = nullptr;
  if (mFrameCallbackObj != nullptr) env->DeleteGlobalRef(mFrameCallbackObj);
  mFrameCallbackObj = callback;
  if (callback == nullptr) return 0;
  jclass cls = env->GetObjectClass(callback);
  if (cls == nullptr) {
    LOGW("failed to get object class");
  } else {
    mOnFrame = env->GetMethodID(cls, "onFrame",
                                "(Lcom/dravik/sdk/DvFrame;Lcom/dravik/sdk/DvFrame;Lcom/dravik/sdk/DvFrame;)V");
    env->DeleteLocalRef(cls);
  }
  env->ExceptionClear();
  if (mOnFrame == nullptr) {
    LOGE("Can't find IFrameCallback#onFrame");
    env->DeleteGlobalRef(callback);
    mFrameCallbackObj = nullptr;
  }
  return 0;
}

// Frame callback thread: first-in-first-out over callbackFrames until stopped.
void UVCPreview::do_frame_callback_loop(JNIEnv* env) {
  while (running.load() && processingEnabled.load()) {
    uvc_frame* frame = waitCallbackFrame();
    if (frame == nullptr) continue;
    do_frame_callback(env, frame);
    freeFrame(frame);
  }
}

// Frame callback thread; `frame` belongs to the loop.
void UVCPreview::do_frame_callback(JNIEnv* env, uvc_frame* frame) {
  (void)env;
  (void)frame;  // Delivery to onFrame (DvFrame objects, mirroring) not wired yet: the loop frees the frame.
}

void UVCPreview::fillObject(JNIEnv* env, jobject frameObject, int kind, jobject byteBuffer, int width,
                            int height, int frameIndex, unsigned long timeStamp) {
  // DvFrame field filling not wired yet.
  (void)env; (void)frameObject; (void)kind; (void)byteBuffer; (void)width; (void)height;
  (void)frameIndex; (void)timeStamp;
}

}  // namespace tarnel
