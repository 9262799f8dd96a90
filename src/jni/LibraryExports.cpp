// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Exported entry of libTarnelCamera.so: the JNI load hook. Symbols of the whole
// tarnel_core archive stay hidden (hidden visibility and TarnelCamera.map), so
// what the virtual machine must find is defined in this unit of the library itself.
#include <jni.h>

#include "jni/JniVm.h"
#include "jni/NativeMethods.h"

// Runs once per process on the thread that loads the library; registers the
// natives before the virtual machine is stored for the worker threads.
extern "C" __attribute__((visibility("default"))) jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm == nullptr || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK ||
      env == nullptr) {
    return JNI_ERR;
  }
  tarnel::register_uvccamera(env);
  tarnel::setVM(vm);
  return JNI_VERSION_1_6;
}
