// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Bodies of the three native upgrade methods, for the method table to call.
#pragma once

#include <jni.h>

#include "platform/Log.h"

namespace tarnel::upgrade {

// A Java string's modified UTF-8 for the length of a call; a null string (or
// one the VM cannot convert) gives a null pointer: "none given".
class JniUtfString {
 public:
  JniUtfString(JNIEnv* env, jstring s) : env_(env), s_(s) {
    if (env_ && s_) {
      chars_ = env_->GetStringUTFChars(s_, nullptr);
      if (!chars_ && env_->ExceptionCheck()) env_->ExceptionClear();
    }
  }
  ~JniUtfString() {
    if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
  }
  JniUtfString(const JniUtfString&) = delete;
  JniUtfString& operator=(const JniUtfString&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_ = nullptr;
};

// nativeSetUpdateStatusCallback once the handle is resolved: -1 without a
// camera, else a new global reference to `callback` (null stays null) goes to
// the camera's setUpdateStatusCallback, whose result (0) is returned.
template <class Camera>
jint nativeSetUpdateStatusCallbackFor(JNIEnv* env, Camera* camera, jobject callback) {
  if (!camera) return -1;
  jobject ref = callback ? env->NewGlobalRef(callback) : nullptr;
  return camera->setUpdateStatusCallback(env, ref);
}

// nativeConnectLoader once the handle is resolved: -1 without a camera or for
// a descriptor below 1; otherwise the camera's connectLoader result.
template <class Camera>
jint nativeConnectLoaderFor(JNIEnv* env, Camera* camera, jint vid, jint pid, jint fd, jint busnum,
                            jint devaddr, jstring usbfs, jstring loaderPath) {
  if (!camera || fd < 1) return -1;
  JniUtfString fs(env, usbfs);
  JniUtfString path(env, loaderPath);
  const int r = camera->connectLoader(env, vid, pid, fd, busnum, devaddr, fs.get(), path.get());
  LOGE("FwUpgrade: called connectLoader, %d, vid=0x%x, pid=0x%x", r, vid, pid);
  return r;
}

// nativeConnectWriteAndReset once the handle is resolved; as above.
template <class Camera>
jint nativeConnectWriteAndResetFor(JNIEnv* env, Camera* camera, jint vid, jint pid, jint fd, jint busnum,
                                   jint devaddr, jstring usbfs, jstring imagePath) {
  if (!camera || fd < 1) return -1;
  JniUtfString fs(env, usbfs);
  JniUtfString path(env, imagePath);
  const int r = camera->connectWriteAndReset(env, vid, pid, fd, busnum, devaddr, fs.get(), path.get());
  LOGE("FwUpgrade: called connectWriteAndReset, %d, vid=0x%x, pid=0x%x", r, vid, pid);
  return r;
}

}  // namespace tarnel::upgrade
