// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The four display conversion natives of com/dravik/sdk/DvNativeApi.
#pragma once

#include <jni.h>

namespace tarnel::jni {

// Each returns 0: after a conversion, and after a refusal (logged; the bitmap
// is then untouched). Run on the caller's thread; take no engine lock.
jint nativeY16ToRgba(JNIEnv* env, jobject thiz, jlong ptr, jbyteArray src, jobject bitmap, jint width,
                     jint height, jint maxValue);
jint nativeY16ToRgba_bf(JNIEnv* env, jobject thiz, jlong ptr, jobject src, jobject bitmap, jint width,
                        jint height, jint maxValue);
jint nativeRgbToRgba(JNIEnv* env, jobject thiz, jlong ptr, jbyteArray src, jobject bitmap, jint width,
                     jint height);
jint nativeRgbToRgba_bf(JNIEnv* env, jobject thiz, jlong ptr, jobject src, jobject bitmap, jint width,
                        jint height);

}  // namespace tarnel::jni
