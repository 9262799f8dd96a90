// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The process-wide upgrade status callback and its JNI handling.
#include "upgrade/UpgradeStatus.h"

#include <mutex>

#include "platform/Log.h"

namespace tarnel::upgrade {
namespace {

// Guards the registration; recursive so that a registration made from inside
// a JNI call of this file on the same thread cannot deadlock.
std::recursive_mutex gCallbackMutex;
jobject mUpdateCallbackObj = nullptr;        // global reference or null
jmethodID iupdatecallback_fields = nullptr;  // onUpgradeStatus "(II)V" or null

std::mutex gListenerMutex;
UpgradeStatusListener gListener;

}  // namespace

int setUpdateStatusCallback(JNIEnv* env, jobject obj) {
  if (!env) return -1;
  std::lock_guard<std::recursive_mutex> lock(gCallbackMutex);
  if (obj == mUpdateCallbackObj) return 0;
  if (obj && mUpdateCallbackObj && env->IsSameObject(obj, mUpdateCallbackObj)) {
    // Same Java object through a new reference: keep the registration and
    // drop the extra reference, which would otherwise leak.
    env->DeleteGlobalRef(obj);
    return 0;
  }
  iupdatecallback_fields = nullptr;
  if (mUpdateCallbackObj) env->DeleteGlobalRef(mUpdateCallbackObj);
  mUpdateCallbackObj = obj;
  if (!obj) return 0;

  jclass clazz = env->GetObjectClass(obj);
  if (clazz) {
    iupdatecallback_fields = env->GetMethodID(clazz, "onUpgradeStatus", "(II)V");
    env->DeleteLocalRef(clazz);
  } else {
    LOGE("failed to get object class");
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!iupdatecallback_fields) {
    LOGE("Can't find IFrameCallback#onUpgradeStatus");
    env->DeleteGlobalRef(obj);
    mUpdateCallbackObj = nullptr;
  }
  return 0;
}

void setUpgradeStatusListener(UpgradeStatusListener listener) {
  std::lock_guard<std::mutex> lock(gListenerMutex);
  gListener = std::move(listener);
}

void sendUpgradeStatus(JNIEnv* env, int status, int value) {
  UpgradeStatusListener listener;
  {
    std::lock_guard<std::mutex> lock(gListenerMutex);
    listener = gListener;
  }
  if (listener) listener(status, value);

  if (!env) return;
  // Call through a local reference taken under the lock, so that the Java
  // code runs unlocked (it may register another callback, from any thread)
  // and the object stays alive even if the registration changes meanwhile.
  jobject target = nullptr;
  jmethodID method = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(gCallbackMutex);
    if (!mUpdateCallbackObj || !iupdatecallback_fields) return;
    target = env->NewLocalRef(mUpdateCallbackObj);
    method = iupdatecallback_fields;
  }
  if (!target) return;
  env->CallVoidMethod(target, method, static_cast<jint>(status), static_cast<jint>(value));
  if (env->ExceptionCheck()) {
    LOGE("onUpgradeStatus(%d, %d) threw; exception cleared", status, value);
    env->ExceptionClear();
  }
  env->DeleteLocalRef(target);
}

jobject registeredUpdateStatusCallback() {
  std::lock_guard<std::recursive_mutex> lock(gCallbackMutex);
  return mUpdateCallbackObj;
}

}  // namespace tarnel::upgrade
