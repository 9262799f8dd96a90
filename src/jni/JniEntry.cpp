// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Registration of the native method table on com/dravik/sdk/DvNativeApi.
#include <jni.h>

#include "jni/NativeMethods.h"
#include "platform/Log.h"

namespace tarnel {

int registerNativeMethods(JNIEnv* env, const char* className, const JNINativeMethod* table, int count) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) {
    env->ExceptionClear();  // the NoClassDefFoundError would abort the load
    LOGE("registerNativeMethods: class'%s' not found", className);
    return 0;
  }
  if (env->RegisterNatives(cls, table, count) < 0) {
    env->ExceptionClear();
    LOGE("registerNativeMethods failed(class=%s)", className);
  }
  env->DeleteLocalRef(cls);
  return 0;
}

int register_uvccamera(JNIEnv* env) {
  return registerNativeMethods(env, kNativeApiClass, nativeMethodTable(), kNativeMethodCount);
}

}  // namespace tarnel
