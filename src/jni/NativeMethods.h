// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Registration of the native methods of com/dravik/sdk/DvNativeApi.
#pragma once

#include <jni.h>

namespace tarnel {

constexpr const char* kNativeApiClass = "com/dravik/sdk/DvNativeApi";
constexpr int kNativeMethodCount = 56;

// The registration table, kNativeMethodCount entries in registration order.
const JNINativeMethod* nativeMethodTable();

// Registers count methods of table on className. Logs a missing class or a
// refused registration and returns 0 in every case, so loading goes on.
int registerNativeMethods(JNIEnv* env, const char* className, const JNINativeMethod* table, int count);

// Registers the whole table on kNativeApiClass; returns 0.
int register_uvccamera(JNIEnv* env);

}  // namespace tarnel
