// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// A Java virtual machine inside a GoogleTest binary, for calling the native methods directly.
#pragma once

#include <jni.h>

#include <string>

namespace tarnel::test {

// The process's virtual machine, created on first use with -Xcheck:jni and
// the class path given at build time (the SDK jar and the test jar). It lives
// until the process ends: a virtual machine cannot be created twice.
JavaVM* embeddedVm();

// The calling thread's environment (the thread is attached if needed).
JNIEnv* jvmEnv();

// Everything the virtual machine printed (the JNI checker's warnings among
// it) since the last clear.
std::string jvmMessages();
void clearJvmMessages();

// After a call into Java: whether it threw (the exception is printed and cleared).
bool takeException(JNIEnv* env);

// Runs body between PushLocalFrame and PopLocalFrame, so a test's local
// references do not pile up.
template <typename F>
void withLocalFrame(JNIEnv* env, F&& body) {
  env->PushLocalFrame(64);
  body();
  env->PopLocalFrame(nullptr);
}

// Host Bitmap stand-in helpers (android.graphics.Bitmap from the SDK jar).
jobject newBitmap(JNIEnv* env, int width, int height, const char* config = "ARGB_8888");
// The same with rows rowBytes apart (Bitmap.createPadded).
jobject newPaddedBitmap(JNIEnv* env, int width, int height, int rowBytes, const char* config = "ARGB_8888");
// The bitmap's pixel memory (the direct buffer behind it).
unsigned char* bitmapPixels(JNIEnv* env, jobject bitmap);
int bitmapIntField(JNIEnv* env, jobject bitmap, const char* name);

}  // namespace tarnel::test
